#!/usr/bin/env bash
# The project's two front-door commands:
#   ./build.sh run    build reljoiner and run it on the bundled example
#   ./build.sh test   build everything and run every test (Linux and Windows)
# and the others:
#   ./build.sh windows   cross-build reljoiner.exe (build-windows/) and run
#                        its tests under Wine
#   ./build.sh package   the Debian package and the Windows .zip (dist/)
#   ./build.sh lint      the Debian package, checked by lintian
# Each installs missing build dependencies first.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)

# Our own builds treat warnings as errors; a packager's or a user's plain
# CMake build does not (see CMakeLists.txt).
build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DRELJOINER_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

# The Windows build: reljoiner.exe and its tests, cross-compiled with
# MinGW-w64 and run under Wine in a Wine prefix of the build's own. One
# wineserver is kept up for the whole build, which makes each of the many
# short runs several times faster.
windows() {  # windows [cmake options...]
  scripts/install-deps.sh --windows
  export WINEPREFIX=$PWD/build-windows/wineprefix
  mkdir -p build-windows
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    scripts/wine-run.sh wineboot --init >/dev/null 2>&1 || true
  fi
  # The server wineboot left running may not be a persistent one.
  wineserver -k 2>/dev/null || true
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # Wine's own services start with the first program and live as long as the
  # server: started here, they hold no test's output pipe open.
  scripts/wine-run.sh wineboot </dev/null >/dev/null 2>&1 || true
  build build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake "$@"
}

# The Windows tests under Wine. Under a full machine Wine itself now and then
# fails a test it never ran (nothing printed, ended in 0.01 s) or holds a
# finished one past its timeout (its result printed, the process not gone);
# the tests that failed are run once more, alone, and fail the build only if
# they fail again. The Linux builds rerun nothing.
windows_tests() {
  (
    cd build-windows
    ctest --output-on-failure -j "$jobs" && exit 0
    echo "Windows tests: running the failed ones again, one at a time" >&2
    ctest --output-on-failure --rerun-failed
  )
}

# The Debian package, built as Debian builds its packages (dpkg-buildflags,
# hardening on) in build-package/, into dist/.
debian_package() {
  scripts/install-deps.sh --package
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  build build-package -DRELJOINER_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
  (cd build-package && cpack -B "$PWD/../dist" >/dev/null)
  rm -rf dist/_CPack_Packages
}

# Debian's own check of the package: any error or warning fails.
lint_package() {
  scripts/install-deps.sh --lint
  debian_package
  local deb report status=0
  deb=$(ls dist/reljoiner_*_amd64.deb)
  report=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" || true
  if [[ $status -ne 0 ]]; then
    echo "lintian: errors or warnings in $deb" >&2
    return 1
  fi
  echo "lintian: no errors or warnings in $deb"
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
    #    UndefinedBehaviorSanitizer, with the contracts checked, built with
    #    clang along with the fuzzer.
    CC=clang CXX=clang++ build build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DRELJOINER_SANITIZE=address,undefined -DRELJOINER_DEBUG_CHECKS=ON \
      -DRELJOINER_BUILD_FUZZER=ON
    export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    (cd build-asan && ctest --output-on-failure -j "$jobs")
    # 3. The tests of the code that runs on two threads, under ThreadSanitizer.
    CC=clang CXX=clang++ cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DRELJOINER_WERROR=ON -DRELJOINER_SANITIZE=thread >/dev/null
    cmake --build build-tsan -j "$jobs" --target base_test table_test query_test
    build-tsan/tests/base_test --gtest_brief=1
    build-tsan/tests/table_test --gtest_brief=1
    build-tsan/tests/query_test --gtest_brief=1
    # 4. A bounded fuzz run from the seed corpus; any crash, leak, timeout or
    #    sanitizer report fails it.
    scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
    # 5. A packager's build: g++ with a distribution's hardening flags and
    #    the library's assertions, warnings not errors, every test.
    cmake -S . -B build-hardened -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRELJOINER_BUILD_TESTS=ON \
      -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=3 -D_GLIBCXX_ASSERTIONS -fstack-protector-strong" \
      >/dev/null
    cmake --build build-hardened -j "$jobs"
    (cd build-hardened && ctest --output-on-failure -j "$jobs")
    # 6. The Debian package, checked by lintian.
    lint_package
    # 7. The Windows program and its tests, under Wine.
    windows -DRELJOINER_BUILD_TESTS=ON
    windows_tests
    ;;
  windows)
    windows -DRELJOINER_BUILD_TESTS=ON
    windows_tests
    echo "Windows program: build-windows/reljoiner.exe"
    ;;
  lint)
    lint_package
    ;;
  package)
    debian_package
    # Making the zip runs no Windows program: the cross compiler alone.
    scripts/install-deps.sh --cross
    build build-windows-package -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DRELJOINER_BUILD_TESTS=OFF
    (cd build-windows-package && cpack -B "$PWD/../dist" >/dev/null)
    rm -rf dist/_CPack_Packages
    ls -l dist/*.deb dist/*.zip
    ;;
  *)
    echo "usage: $0 run|test|windows|package|lint" >&2
    exit 2
    ;;
esac
