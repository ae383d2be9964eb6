#!/usr/bin/env bash
# Runs the pipeline fuzzer for SECONDS (default 60), seeded from the project's
# own inputs where they live (the examples, the reader's fixtures, the
# end-to-end cases) and from fuzz/corpus, which holds only seeds of its own.
# New inputs go to a scratch folder, crashes to build-asan/fuzz-artifacts/.
# Needs the sanitizer build: ./build.sh test makes it.
#
#   scripts/fuzz.sh 600      # ten minutes
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
fuzzer=build-asan/fuzz/fuzz_pipeline
[[ -x $fuzzer ]] || { echo "no $fuzzer: run ./build.sh test first" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p build-asan/fuzz-artifacts
status=0
"$fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -dict=fuzz/reljoiner.dict -print_final_stats=1 \
  -artifact_prefix=build-asan/fuzz-artifacts/ "$work" fuzz/corpus examples tests/textio/fixtures \
  tests/e2e/cases >"$work.log" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  cat "$work.log"
else
  grep -E '^(stat::|Done)' "$work.log"
fi
rm -f "$work.log"
echo "fuzz: $( [[ $status -eq 0 ]] && echo 'no findings' || echo "FAILED (status $status)" )"
exit "$status"
