#!/usr/bin/env bash
# The smallest deflate: create --best against 7z's deflate at -mx=9 (one core each, then --best
# on every core), and against libdeflate's level 12 in the same chunks (best_level_bench, size
# and time in process), on four inputs: a source tree (/usr/include/c++), about 40 MB of the
# system's shared libraries, documents (the tree, /usr/share/doc by default) and the corpus of
# commands_bench.sh (40 MB of C headers and a JPEG). Each input is copied into a scratch folder,
# so both tools store the same names. Every figure is a ratio of medians in the same run, sizes
# beside; the archives of -j 1 and -j N must be the same bytes.
#
#   bench/best_level_bench.sh [path/to/quorvex] [tree]
# Needs hyperfine, 7z (p7zip-full) and python3; QUORVEX_BENCH_BEST_RUNS sets the runs (3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quorvex=$(realpath "${1:-$root/build-release/cli/quorvex}")
tree=$(realpath "${2:-/usr/share/doc}")
command -v 7z >/dev/null || { echo "best_level_bench.sh: needs 7z" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-best-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/hyperfine_ratios.sh"

mkdir -p best-input/corpus best-input/binaries
(find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null || true) |
  head -c $((40 * 1024 * 1024)) >best-input/corpus/headers.txt
cp "$root/examples/simple.jpg" best-input/corpus/simple.jpg
cp -r /usr/include/c++ best-input/source
# About 40 MB of the system's shared libraries: whole files in sorted order, each that still fits.
find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -print0 | sort -z |
  xargs -0 stat -c '%s %n' | awk '$1 + total <= 40 * 1024 * 1024 { total += $1; print $2 }' |
  xargs -I{} cp {} best-input/binaries/
cp -r "$tree" best-input/documents
best_bench=${QUORVEX_BEST_BENCH:-$root/build-release/bench/best_level_bench}
jobs=$(nproc)
cd best-input
for input in source binaries documents corpus; do
  echo "$input: $(find "$input" -type f | wc -l) files, $(du -sb "$input" | cut -f1) bytes"
  hyperfine -N --warmup 0 --runs "${QUORVEX_BENCH_BEST_RUNS:-3}" --export-json "../best-$input.json" \
    --prepare "rm -f ../qb.zip" --command-name "quorvex --best" \
    "$quorvex create -q -j 1 --best ../qb.zip $input" \
    --prepare "rm -f ../qbn.zip" --command-name "quorvex --best -j$jobs" \
    "$quorvex create -q -j $jobs --best ../qbn.zip $input" \
    --prepare "rm -f ../7b.zip" --command-name "7z -mx=9" \
    "7z a -tzip -mx=9 -mmt=1 ../7b.zip $input" >/dev/null
  ratio "create --best vs 7z -mx=9 ($input, one core)" "../best-$input.json" "7z -mx=9" \
    "quorvex --best" 2
  ratio "create --best -j$jobs vs 7z -mx=9 ($input)" "../best-$input.json" "7z -mx=9" \
    "quorvex --best -j$jobs" 2
  cmp -s ../qb.zip ../qbn.zip || { echo "create --best -j $jobs differs from -j 1" >&2; exit 1; }
  python3 - "$input" ../qb.zip ../7b.zip <<'PY'
import os, sys, zipfile
name, ours, peer = sys.argv[1:]
size = {p: os.path.getsize(p) for p in (ours, peer)}
data = {p: sum(i.compress_size for i in zipfile.ZipFile(p).infolist()) for p in (ours, peer)}
print(f"  {name}: create --best {size[ours]:,} bytes, 7z -mx=9 {size[peer]:,} bytes "
      f"({(size[ours] / size[peer] - 1) * 100:+.3f}%); entries' data {data[ours]:,} vs "
      f"{data[peer]:,} ({(data[ours] / data[peer] - 1) * 100:+.3f}%)")
PY
done
if [ -x "$best_bench" ]; then
  echo "In process, one core, the writer's chunks at --best: libdeflate's level 12 vs ours"
  "$best_bench" source binaries documents corpus
fi
