#!/usr/bin/env bash
# Runs the test matrix. Each step is a named function; with no arguments every step runs, in
# order. Name steps to run only those (scripts/test.sh asan), or prefix a name with ^ to leave it
# out (scripts/test.sh ^fuzz).
#
#   format   the C++ sources follow .clang-format
#   release  Release build: every test suite, the end-to-end tests, benchmarks compiled
#   asan     Debug build with AddressSanitizer and UndefinedBehaviorSanitizer: every test suite
#   install  the library installed (static, then shared) into a prefix under build-install-*; the
#            consumer project in examples/ built against it with find_package and pkg-config and
#            run; the shared library's exports checked
#   fuzz     clang + libFuzzer: builds the fuzz targets and runs each for a short, bounded time,
#            starting from its checked-in seeds in fuzz/corpus/<first word of its name>/
#   windows  the 32-bit Windows programs cross-compiled with MinGW-w64: every unit test program and
#            the end-to-end tests of quorvex.exe and quorvex-dialog.exe under Wine
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
jobs=${QUORVEX_JOBS:-$(nproc 2>/dev/null || echo 2)}

TEST_PACKAGES=("${BUILD_PACKAGES[@]}" libgtest-dev libbenchmark-dev pkg-config libdeflate-dev libisal-dev
  python3 zip unzip
  libarchive-tools p7zip-full bzip2 xz-utils zstd)
DIALOG_PACKAGES=(libwxgtk3.2-dev xvfb openbox xdotool imagemagick fonts-noto-cjk)
FUZZ_PACKAGES=(clang libclang-rt-dev)
INSTALL_PACKAGES=("${BUILD_PACKAGES[@]}" pkg-config binutils python3 unzip)
WINDOWS_PACKAGES=(cmake ninja-build g++ zlib1g-dev g++-mingw-w64-i686 g++-mingw-w64-x86-64
  libz-mingw-w64-dev googletest wine wine32:i386 wine64 python3 zip unzip p7zip-full xvfb openbox
  xdotool imagemagick fonts-noto-cjk)

run_suite() {  # build dir, extra cmake arguments...
  local build=$1
  shift
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" --output-on-failure -j "$jobs"
}

step_format() {
  ensure_packages clang-format git
  (cd "$root" && git ls-files '*.h' '*.cpp' | xargs clang-format --dry-run --Werror)
}

step_release() {
  ensure_packages "${TEST_PACKAGES[@]}" "${DIALOG_PACKAGES[@]}"
  run_suite "$root/build-release" -DCMAKE_BUILD_TYPE=Release
}

step_asan() {
  ensure_packages "${TEST_PACKAGES[@]}"
  # The tests of multi-gigabyte archives and of tens of thousands of entries check sizes and
  # peers, not memory safety; the Release step runs them, and under the sanitizers they would
  # take most of the CI budget. The unit suites cover the same code paths on small inputs.
  GTEST_FILTER="-ZipSixtyFour.*:Reach.SeventyThousandEntriesFromPython" \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_suite "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DQUORVEX_SANITIZE=ON \
    -DQUORVEX_BUILD_BENCH=OFF -DQUORVEX_BUILD_DIALOG=OFF
}

step_install() {
  ensure_packages "${INSTALL_PACKAGES[@]}"
  local kind build
  for kind in static shared; do
    build="$root/build-install-$kind"
    rm -rf "$build/prefix"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DBUILD_SHARED_LIBS=$([ $kind = shared ] && echo ON || echo OFF) \
      -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_BUILD_BENCH=OFF -DQUORVEX_BUILD_DIALOG=OFF \
      -DCMAKE_INSTALL_PREFIX="$build/prefix" >/dev/null
    cmake --build "$build" -j "$jobs"
    cmake --install "$build" >/dev/null
    echo "== $kind library"
    if [ $kind = shared ]; then
      "$root/tests/library/exports.sh" "$build/prefix/lib/libquorvex.so"
    fi
    "$root/examples/consumer/check.sh" "$build/prefix" "$build/consumer"
  done
}

step_fuzz() {
  ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
  local build="$root/build-fuzz"
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVEX_BUILD_FUZZ=ON -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_BUILD_BENCH=OFF \
    -DQUORVEX_BUILD_DIALOG=OFF >/dev/null
  cmake --build "$build" -j "$jobs"
  local target
  for target in "$build"/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    echo "== $(basename "$target") for ${QUORVEX_FUZZ_SECONDS:-30} s"
    local corpus seeds
    corpus=$(mktemp -d)
    # Named by the first word of the target's name: reader_api_fuzz starts from reader's seeds.
    seeds=$(basename "$target" _fuzz)
    seeds="$root/fuzz/corpus/${seeds%%_*}"
    # The checked-in seeds are copied, so that what a run adds stays out of the checkout.
    [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/
    "$target" -max_total_time="${QUORVEX_FUZZ_SECONDS:-30}" -rss_limit_mb=2048 \
      -print_final_stats=1 "$corpus" 2>&1 | tail -n 3
    rm -rf "$corpus"
  done
}

# Wine runs 32-bit programs through its i386 loader, which needs the i386 architecture.
ensure_i386_architecture() {
  dpkg --print-foreign-architectures | grep -qx i386 && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" dpkg --add-architecture i386
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get update -qq
}

# Configures and builds one Windows target; the end-to-end test compares its archive with the
# Linux program's ($host).
build_windows() {  # build dir, toolchain file, host program, [targets...]
  cmake -S "$root" -B "$1" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$2" \
    -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BUILD_BENCH=OFF -DQUORVEX_HOST_PROGRAM="$3" >/dev/null
  local targets=("${@:4}")
  cmake --build "$1" -j "$jobs" ${targets[@]+--target "${targets[@]}"}
}

# Every test of a Windows build under one persistent Wine server: without it each test program
# waits about 3 s for the server to start and stop. The prefix's services start before ctest,
# outside any test: a service started by a test would hold that test's output open, and ctest
# would wait for it until the server ends. The prefix is thrown away with the build.
run_windows_tests() {  # build dir, Wine loader
  export WINEPREFIX="$1/wineprefix" WINEDEBUG=-all
  mkdir -p "$WINEPREFIX"  # the server starts in the prefix, which wineboot then fills
  # The server itself (the wineserver wrapper adds a -p0 of its own); the 64-bit one serves
  # 32-bit programs as well.
  local server=/usr/lib/wine/wineserver64
  [ -x "$server" ] || server=/usr/lib/wine/wineserver32
  "$server" -p
  "$2" wineboot --init >/dev/null 2>&1 || true
  local status=0
  ctest --test-dir "$1" --output-on-failure -j "$jobs" || status=$?
  "$server" -k || true
  return "$status"
}

step_windows() {
  ensure_i386_architecture
  ensure_packages "${WINDOWS_PACKAGES[@]}"
  # The Linux program whose archive the Windows one must match: the release build's when there is
  # one, else a build of that program alone.
  local host="$root/build-release"
  if [ ! -f "$host/CMakeCache.txt" ]; then
    host="$root/build-windows-host"
    cmake -S "$root" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEX_BUILD_TESTS=OFF \
      -DQUORVEX_BUILD_BENCH=OFF -DQUORVEX_BUILD_DIALOG=OFF >/dev/null
  fi
  cmake --build "$host" -j "$jobs" --target quorvex
  # Some kernels (virtual machines without 32-bit support) cannot execute Wine's i386 loader.
  # There only the 32-bit programs are built, and the tests build and run on the 64-bit target.
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    build_windows "$root/build-windows" mingw-i686.cmake "$host/cli/quorvex"
    run_windows_tests "$root/build-windows" wine
  else
    echo "note: this kernel cannot run 32-bit programs; the tests run on the 64-bit build"
    build_windows "$root/build-windows" mingw-i686.cmake "$host/cli/quorvex" quorvex \
      quorvex-dialog
    build_windows "$root/build-windows64" mingw-x86_64.cmake "$host/cli/quorvex"
    run_windows_tests "$root/build-windows64" /usr/lib/wine/wine64
  fi
}

all_steps=(format release asan install fuzz windows)
selected=()
excluded=()
for word in "$@"; do
  case "$word" in
    ^*) excluded+=("${word#^}") ;;
    *) selected+=("$word") ;;
  esac
done
[ ${#selected[@]} -eq 0 ] && selected=("${all_steps[@]}")
for step in "${selected[@]}"; do
  skip=
  for gone in "${excluded[@]+"${excluded[@]}"}"; do [ "$gone" = "$step" ] && skip=1; done
  [ -n "$skip" ] && continue
  declare -F "step_$step" >/dev/null || { echo "unknown step: $step" >&2; exit 2; }
  echo "==== step: $step"
  "step_$step"
done
echo "==== all selected steps passed"
