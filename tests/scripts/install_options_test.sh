#!/usr/bin/env bash
# Every option the project's scripts hand scripts/install-deps.sh is one it
# knows: an option it did not know once left the Windows zip's cross
# compiler uninstalled on a fresh machine, hidden wherever a full test run
# had installed it first. Lists the packages of each (installs nothing).
#
#   tests/scripts/install_options_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
status=0
uses=$(grep -ho 'install-deps.sh\( --[a-z-]*\)\?' build.sh .ci/run bench/*.sh scripts/*.sh | sort -u)
while read -r use; do
  option=${use#install-deps.sh}
  option=${option# }
  if ! bash scripts/install-deps.sh $option --list >/dev/null; then
    echo "FAIL: install-deps.sh does not know '${option}'" >&2
    status=1
  fi
done <<<"$uses"
# And it refuses what it does not know.
if bash scripts/install-deps.sh --no-such-option --list >/dev/null 2>&1; then
  echo "FAIL: install-deps.sh took an unknown option" >&2
  status=1
fi
[[ $status -eq 0 ]] && echo "every installer option is known: $(echo $uses | wc -w) uses"
exit "$status"
