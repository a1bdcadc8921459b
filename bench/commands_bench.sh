#!/usr/bin/env bash
# Whole-program timing of the archive commands against their peers, every figure a ratio of
# medians measured in the same run (hyperfine, at least 5 runs each):
#   create -j 1 vs zip -8 -r   on the zip_bench corpus (C headers as text + the sample picture)
#                              and on a tree of many small files (/usr/share/doc by default)
#   create -j 2 vs create -j 1 on the tree
#   extract vs bsdtar -x and unzip, on the tree's archive: over the previous run's files, and
#                              into an empty folder
#   list vs unzip -l           on an archive of 100,000 small entries (Zip64 end records)
# and the peak resident memory of create -j 2 on both inputs.
#
#   bench/commands_bench.sh [path/to/quorvex] [tree]
# Needs hyperfine, zip, unzip, bsdtar (libarchive-tools), python3 and GNU time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quorvex=$(realpath "${1:-$root/build-release/cli/quorvex}")
tree=$(realpath "${2:-/usr/share/doc}")
runs=${QUORVEX_BENCH_RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-commands-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir corpus
(find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null || true) |
  head -c $((40 * 1024 * 1024)) >corpus/headers.txt
cp "$root/examples/simple.jpg" corpus/simple.jpg
echo "corpus: $(du -sb corpus | cut -f1) bytes; tree $tree: $(find "$tree" -type f | wc -l) files," \
  "$(du -sb "$tree" | cut -f1) bytes"
# Access times move on the first reading only; after this one every run reads the same entries.
"$quorvex" create -q warm.zip corpus "$tree" && rm warm.zip

# ratio and run: bench/hyperfine_ratios.sh
. "$root/bench/hyperfine_ratios.sh"

run corpus.json "quorvex -j1" "$quorvex create -q -j 1 q.zip corpus" \
  "zip -8 -r" "zip -q -X -8 -r z.zip corpus"
ratio "create -j 1 vs zip -8 -r (corpus)" corpus.json "zip -8 -r" "quorvex -j1" 1.5
run tree.json "quorvex -j1" "$quorvex create -q -j 1 q.zip $tree" \
  "quorvex -j2" "$quorvex create -q -j 2 q.zip $tree" \
  "zip -8 -r" "zip -q -X -8 -r z.zip $tree"
ratio "create -j 1 vs zip -8 -r (tree)" tree.json "zip -8 -r" "quorvex -j1" 1.5
ratio "create -j 2 vs create -j 1 (tree)" tree.json "quorvex -j1" "quorvex -j2" 1.8
# The figures count only if the jobs change nothing: -j 2 writes the bytes of -j 1.
for input in corpus "$tree"; do
  "$quorvex" create -q -j 1 same1.zip "$input"
  "$quorvex" create -q -j 2 same2.zip "$input"
  cmp -s same1.zip same2.zip || { echo "create -j 2 differs from -j 1 on $input" >&2; exit 1; }
done
echo "create -j 2 and -j 1: the same bytes (corpus and tree)"
"$quorvex" create -q tree.zip "$tree"
mkdir -p xb
run extract.json "quorvex extract" "$quorvex extract -q tree.zip -d xq" \
  "bsdtar -x" "bsdtar -xf tree.zip -C xb" "unzip" "unzip -qo tree.zip -d xu"
ratio "extract vs bsdtar -x (over the last run's)" extract.json "bsdtar -x" "quorvex extract" 1.0
ratio "extract vs unzip (over the last run's)" extract.json "unzip" "quorvex extract" 1.5
# The same into an emptied folder each run: a first extraction, where no file is replaced.
empty() { echo "bash -c 'rm -rf $work/$1 && mkdir $work/$1'"; }
hyperfine -N --warmup 1 --runs "$runs" --export-json extract-fresh.json \
  --prepare "$(empty xq)" --command-name "quorvex extract" "$quorvex extract -q tree.zip -d xq" \
  --prepare "$(empty xb)" --command-name "bsdtar -x" "bsdtar -xf tree.zip -C xb" \
  --prepare "$(empty xu)" --command-name "unzip" "unzip -qo tree.zip -d xu" >/dev/null
ratio "extract vs bsdtar -x (into an empty folder)" extract-fresh.json "bsdtar -x" \
  "quorvex extract" 1.0
ratio "extract vs unzip (into an empty folder)" extract-fresh.json "unzip" "quorvex extract" 1.5
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("many.zip", "w", zipfile.ZIP_STORED) as z:
    for i in range(100000):
        z.writestr(f"d{i // 1000:03d}/f{i:06d}.txt", b"x")
PY
run list.json "quorvex list" "$quorvex list many.zip" "unzip -l" "unzip -l many.zip"
ratio "list vs unzip -l (100,000 entries)" list.json "unzip -l" "quorvex list" 1.0
for input in corpus "$tree"; do
  peak=$(/usr/bin/time -f %M "$quorvex" create -q -j 2 peak.zip "$input" 2>&1 >/dev/null | tail -n 1)
  echo "create -j 2 peak resident memory ($input): $((peak / 1024)) MiB (target < 32 MiB)"
done
