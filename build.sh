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
    # 1. The release build: every test, and the benchmarks compiled.
    build build -DRELJOINER_BUILD_TESTS=ON -DRELJOINER_BUILD_BENCHMARKS=ON
    (cd build && ctest --output-on-failure -j "$jobs")
    # 2. The same tests under AddressSanitizer (leak checks on) and
    #    UndefinedBehaviorSanitizer, built with clang along with the fuzzer.
    CC=clang CXX=clang++ build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DRELJOINER_SANITIZE=address,undefined -DRELJOINER_BUILD_FUZZER=ON
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    (cd build-asan && ctest --output-on-failure -j "$jobs")
    # 3. The tests of the code that runs on two threads, under ThreadSanitizer.
    CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DRELJOINER_SANITIZE=thread >/dev/null
    cmake --build build-tsan -j "$jobs" --target table_test driver_test
    build-tsan/tests/table_test --gtest_brief=1
    build-tsan/tests/driver_test --gtest_brief=1
    # 4. A bounded fuzz run from the seed corpus; any crash, leak, timeout or
    #    sanitizer report fails it.
    scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
