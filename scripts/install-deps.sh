#!/usr/bin/env bash
# Installs through apt-get whatever the build needs and is missing; with
# --test, also what the tests, benchmarks, sanitizer build and fuzzer need;
# with --bench, that and the tools bench/e2e.sh and bench/limits.sh measure
# with; with
# --windows, the MinGW-w64 cross compiler and Wine for the Windows build;
# with --package, what the Debian package is made and checked with.
# Does nothing when everything is present.
set -euo pipefail

packages=(cmake make g++)
if [[ "${1:-}" == "--test" || "${1:-}" == "--bench" ]]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev)
fi
if [[ "${1:-}" == "--package" ]]; then
  packages+=(dpkg-dev lintian)
fi
if [[ "${1:-}" == "--bench" ]]; then
  # Node runs DuckDB for bench/limits.sh (its npm package, installed there;
  # npm comes with some builds of nodejs and is a package of its own in
  # Debian's).
  packages+=(time sqlite3 nodejs)
  command -v npm >/dev/null || packages+=(npm)
fi
if [[ "${1:-}" == "--windows" ]]; then
  # GoogleTest's sources (googletest) are built with the cross compiler.
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 googletest)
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
