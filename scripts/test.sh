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
#            starting from its checked-in seeds in fuzz/corpus/<name without _fuzz>/ when there are
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
jobs=$(nproc 2>/dev/null || echo 2)

TEST_PACKAGES=("${BUILD_PACKAGES[@]}" libgtest-dev libbenchmark-dev python3 zip unzip
  libarchive-tools p7zip-full)
DIALOG_PACKAGES=(libwxgtk3.2-dev xvfb openbox xdotool imagemagick fonts-noto-cjk)
FUZZ_PACKAGES=(clang libclang-rt-dev)
INSTALL_PACKAGES=("${BUILD_PACKAGES[@]}" pkg-config binutils python3 unzip)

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
    seeds="$root/fuzz/corpus/$(basename "$target" _fuzz)"
    # The checked-in seeds are copied, so that what a run adds stays out of the checkout.
    [ -d "$seeds" ] && cp "$seeds"/* "$corpus"/
    "$target" -max_total_time="${QUORVEX_FUZZ_SECONDS:-30}" -rss_limit_mb=2048 \
      -print_final_stats=1 "$corpus" 2>&1 | tail -n 3
    rm -rf "$corpus"
  done
}

all_steps=(format release asan install fuzz)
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
