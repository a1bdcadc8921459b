#!/usr/bin/env bash
# The main job: build quorvex, then zip and unzip the bundled samples in a scratch folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}"

cmake -S "$root" -B "$root/build-demo" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_BUILD_BENCH=OFF -DQUORVEX_BUILD_DIALOG=OFF >/dev/null
cmake --build "$root/build-demo" --target quorvex

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-demo-XXXXXX")
cp "$root/examples/simple.jpg" "$root/examples/simple.txt" "$scratch/"
cd "$scratch"
echo "== quorvex zip (in $scratch)"
"$root/build-demo/cli/quorvex" zip --verbose
echo "== quorvex unzip"
"$root/build-demo/cli/quorvex" unzip --verbose
echo "== produced"
ls -l "$scratch"
cmp simple.jpg znsimple.jpg && cmp simple.txt znsimple.txt && echo "round trip: identical"
