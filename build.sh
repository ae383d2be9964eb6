#!/usr/bin/env bash
# The project's two front-door commands:
#   ./build.sh run    build reljoiner and run it on the bundled example
#   ./build.sh test   build everything and run every test
# Both install missing build dependencies first.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
  run)
    scripts/install-deps.sh
    build build -DRELJOINER_BUILD_TESTS=OFF
    out=build/example.out
    status=0
    build/reljoiner examples/example.txt "$out" || status=$?
    echo "----- $out -----"
    cat "$out"
    exit "$status"
    ;;
  test)
    scripts/install-deps.sh --test
    build build -DRELJOINER_BUILD_TESTS=ON -DRELJOINER_BUILD_BENCHMARKS=ON
    (cd build && ctest --output-on-failure -j "$jobs")
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
