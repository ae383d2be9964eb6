#!/usr/bin/env bash
# Runs the pipeline fuzzer for SECONDS (default 60) from the seed corpus in
# fuzz/corpus. New inputs go to a scratch folder, crashes to build-asan/fuzz-artifacts/.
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
  -artifact_prefix=build-asan/fuzz-artifacts/ "$work" fuzz/corpus >"$work.log" 2>&1 || status=$?
if [[ $status -ne 0 ]]; then
  cat "$work.log"
else
  grep -E '^(stat::|Done)' "$work.log"
fi
rm -f "$work.log"
echo "fuzz: $( [[ $status -eq 0 ]] && echo 'no findings' || echo "FAILED (status $status)" )"
exit "$status"
