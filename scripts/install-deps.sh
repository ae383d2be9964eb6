#!/usr/bin/env bash
# Installs through apt-get whatever the build needs and is missing; with
# --test, also what the tests, benchmarks, sanitizer build and fuzzer need;
# with --bench, that and the tools bench/e2e.sh and bench/limits.sh measure
# with; with --windows, the MinGW-w64 cross compiler and Wine for the
# Windows build and its tests; with --cross, the cross compiler alone (the
# Windows zip); with --package, what the Debian package is made with; with
# --lint, that and lintian, which checks it. Does nothing when everything
# is present. With --list after the option, prints the packages instead of
# installing them. Any other option is refused (status 2): a caller that
# names one it does not know would otherwise install too little, silently.
#
#   scripts/install-deps.sh --windows
#   scripts/install-deps.sh --lint --list
set -euo pipefail

packages=(cmake make g++)
case "${1:-}" in
  "" | --list) ;;
  --test) packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev) ;;
  --bench)
    packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev)
    # Node runs DuckDB for bench/limits.sh (its npm package, installed
    # there; npm comes with some builds of nodejs and is a package of its
    # own in Debian's).
    packages+=(time sqlite3 nodejs)
    command -v npm >/dev/null || packages+=(npm)
    ;;
  # GoogleTest's sources (googletest) are built with the cross compiler.
  --windows) packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest) ;;
  --cross) packages+=(g++-mingw-w64-x86-64-posix) ;;
  --package) packages+=(dpkg-dev) ;;
  --lint) packages+=(dpkg-dev lintian) ;;
  *)
    echo "install-deps.sh: unknown option ${1}" >&2
    exit 2
    ;;
esac
if [[ "${1:-}" == "--list" || "${2:-}" == "--list" ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
