#!/usr/bin/env bash
# Whole-program timing of the archive commands against their peers, every figure a ratio of
# medians measured in the same run (hyperfine, at least 5 runs each):
#   create -j 1 vs zip -8 -r   on the zip_bench corpus (C headers as text + the sample picture)
#                              and on a tree of many small files (/usr/share/doc by default)
#   create -j 2 vs create -j 1 on the tree
#   extract vs bsdtar -x and unzip, on the tree's archive: over the previous run's files, and
#                              into an empty folder
#   list vs unzip -l           on an archive of 100,000 small entries (Zip64 end records)
# and the peak resident memory of create -j 2 on both inputs. Then one large file (500 MB of the
# system's binaries, libraries and documents; QUORVEX_BENCH_LARGE_MB changes the size, 0 leaves
# these rows out), deflated in chunks:
#   create -j 8 vs create -j 1 and vs zip -8; extract -j 8 vs extract -j 1 of that archive;
#   create -l 8 vs create -l 0 on 200 MB of random bytes (stored untried: about the same time);
#   the archive's size against one stream (create --single-stream), and the peak memory at -j 8;
#   and the peak memory at -j 8 of eight parts of it at once;
# and tiny files: create -j 8 vs -j 1 of 20,000 x 100 B, extract of them over an existing copy
# vs bsdtar -x and unzip -o, quorvex unzip (the described command) of 10,000 of them vs
# unzip -o -q into an empty folder, test vs unzip -tq of 100,000 x 100 B, the peak memory of
# create -j 8 of the 100,000 (and bsdtar's), and of list, test and extract of 100,000 and of
# 1,000,000 entries;
# and create --best vs 7z a -tzip -mx=9 (one core each, and --best on every core; time and
# size) and vs libdeflate's level 12 in the same chunks (size and time, best_level_bench), on a
# source tree (/usr/include/c++), 40 MB of shared libraries, the tree and the corpus.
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

# The smallest deflate: bench/best_level_bench.sh, here in the same run.
"$root/bench/best_level_bench.sh" "$quorvex" "$tree"

# One large file on every core.
large_mb=${QUORVEX_BENCH_LARGE_MB:-500}
if [ "$large_mb" -gt 0 ]; then
  large_runs=${QUORVEX_BENCH_LARGE_RUNS:-3}
  (find /usr/lib /usr/share/doc /usr/include /usr/bin -type f -print0 2>/dev/null | sort -z |
    xargs -0 cat 2>/dev/null || true) | head -c $((large_mb * 1024 * 1024)) >large.bin
  hyperfine -N --warmup 1 --runs "$large_runs" --export-json large-create.json \
    --command-name "quorvex -j8" "$quorvex create -q -j 8 l8.zip large.bin" \
    --command-name "quorvex -j1" "$quorvex create -q -j 1 l1.zip large.bin" \
    --command-name "zip -8" "zip -q -X -8 lz.zip large.bin" >/dev/null
  ratio "create -j 8 vs -j 1 (${large_mb} MB file)" large-create.json "quorvex -j1" "quorvex -j8" 6
  ratio "create -j 8 vs zip -8 (${large_mb} MB file)" large-create.json "zip -8" "quorvex -j8" 10
  cmp -s l1.zip l8.zip || { echo "create -j 8 differs from -j 1 on the large file" >&2; exit 1; }
  "$quorvex" create -q --single-stream ls.zip large.bin
  # One stream at the same level is our own compressor's (--single-stream): the chunks' engine
  # has no streaming form.
  echo "large file in chunks: $(stat -c %s l8.zip) bytes; one stream of our compressor at the" \
    "same level: $(stat -c %s ls.zip) bytes ($(python3 -c "import os; print(f'{(os.path.getsize(\"l8.zip\") / os.path.getsize(\"ls.zip\") - 1) * 100:+.2f}')")%)"
  hyperfine -N --warmup 1 --runs "$large_runs" --export-json large-extract.json \
    --prepare "$(empty lx8)" --command-name "extract -j8" "$quorvex extract -q -j 8 l8.zip -d lx8" \
    --prepare "$(empty lx1)" --command-name "extract -j1" "$quorvex extract -q -j 1 l8.zip -d lx1" \
    >/dev/null
  ratio "extract -j 8 vs -j 1 (${large_mb} MB file)" large-extract.json "extract -j1" "extract -j8" 4
  cmp -s large.bin lx8/large.bin || { echo "extract -j 8 gave other bytes" >&2; exit 1; }
  for what in create extract; do
    rm -rf lxp
    if [ $what = create ]; then command=("$quorvex" create -q -j 8 lp.zip large.bin)
    else command=("$quorvex" extract -q -j 8 l8.zip -d lxp); fi
    peak=$(/usr/bin/time -f %M "${command[@]}" 2>&1 >/dev/null | tail -n 1)
    echo "$what -j 8 peak resident memory (large file): $((peak / 1024)) MiB (target < 32 MiB)"
  done
  # Large entries on every job at once: the large file in eight parts, each deflated in chunks.
  mkdir eight && split -n 8 -d large.bin eight/part
  peak=$(/usr/bin/time -f %M "$quorvex" create -q -j 8 le.zip eight 2>&1 >/dev/null | tail -n 1)
  echo "create -j 8 peak resident memory (eight files of $((large_mb / 8)) MB): $((peak / 1024))" \
    "MiB (target < 32 MiB)"
  rm -rf large.bin eight le.zip l1.zip lz.zip ls.zip lp.zip lx1 lx8 lxp
  head -c $((200 * 1024 * 1024)) /dev/urandom >random.bin
  run random.json "level 8" "$quorvex create -q -l 8 r8.zip random.bin" \
    "level 0" "$quorvex create -q -l 0 r0.zip random.bin"
  ratio "create -l 8 vs -l 0 (200 MB random)" random.json "level 0" "level 8" 0.67
  rm -f random.bin r8.zip r0.zip
fi

# Tiny files.
python3 - <<'PY'
import os
for count, folder in ((20000, "tiny"), (100000, "tinier")):
    for i in range(count):
        sub = os.path.join(folder, f"d{i // 1000:03d}")
        if i % 1000 == 0:
            os.makedirs(sub)
        with open(os.path.join(sub, f"f{i:06d}.txt"), "wb") as f:
            f.write(os.urandom(50).hex().encode()[:100])
PY
run tiny.json "quorvex -j8" "$quorvex create -q -j 8 t8.zip tiny" \
  "quorvex -j1" "$quorvex create -q -j 1 t1.zip tiny"
ratio "create -j 8 vs -j 1 (20,000 x 100 B)" tiny.json "quorvex -j1" "quorvex -j8" 4
# Over an existing copy: every file is there and replaced, each only by a complete one.
mkdir -p txq txb txu
"$quorvex" extract -q t1.zip -d txq && bsdtar -xf t1.zip -C txb && unzip -qo t1.zip -d txu
run tiny-over.json "quorvex extract" "$quorvex extract -q t1.zip -d txq" \
  "bsdtar -x" "bsdtar -xf t1.zip -C txb" "unzip -o" "unzip -qo t1.zip -d txu"
ratio "extract vs bsdtar -x (20,000 x 100 B, over a copy)" tiny-over.json "bsdtar -x" \
  "quorvex extract" 1.2
ratio "extract vs unzip -o (20,000 x 100 B, over a copy)" tiny-over.json "unzip -o" \
  "quorvex extract" 1.2
diff -r txq txu >/dev/null || { echo "extract and unzip left different trees" >&2; exit 1; }
rm -rf txq txb txu
# The described unzip of 10,000 x 100 B (an archive Info-ZIP's zip made) into an emptied folder.
for tool in quorvex unzip; do
  mkdir -p "u10k/$tool"
  (cd tiny && zip -q -r "$work/u10k/$tool/simple1.zip" d00[0-9])
done
keep_archive() { echo "bash -c 'cd $work/u10k/$1 && find . -mindepth 1 -maxdepth 1 ! -name simple1.zip -exec rm -rf {} +'"; }
hyperfine -N --warmup 1 --runs "$runs" --export-json unzip-tiny.json \
  --prepare "$(keep_archive quorvex)" --command-name "quorvex unzip" \
  "bash -c 'cd $work/u10k/quorvex && exec $quorvex unzip'" \
  --prepare "$(keep_archive unzip)" --command-name "unzip -o -q" \
  "bash -c 'cd $work/u10k/unzip && exec unzip -o -q simple1.zip'" >/dev/null
ratio "quorvex unzip vs unzip -o -q (10,000 x 100 B)" unzip-tiny.json "unzip -o -q" \
  "quorvex unzip" 1.5
diff -r u10k/quorvex u10k/unzip >/dev/null ||
  { echo "quorvex unzip and unzip left different trees" >&2; exit 1; }
rm -rf u10k
"$quorvex" create -q tinier.zip tinier
peak=$(/usr/bin/time -f %M "$quorvex" create -q -j 8 peak.zip tinier 2>&1 >/dev/null | tail -n 1)
peer=$(/usr/bin/time -f %M bsdtar -a -cf peak-bsdtar.zip tinier 2>&1 >/dev/null | tail -n 1)
echo "create -j 8 peak resident memory (100,000 x 100 B): $((peak / 1024)) MiB (target < 32 MiB;" \
  "bsdtar $((peer / 1024)) MiB)"
rm -f peak.zip peak-bsdtar.zip
run test.json "quorvex test" "$quorvex test -q tinier.zip" "unzip -tq" "unzip -tq tinier.zip"
ratio "test vs unzip -tq (100,000 x 100 B)" test.json "unzip -tq" "quorvex test" 1.5
# What is kept per entry: at most about 200 bytes, so 100,000 entries within 24 MiB and a million
# within four times that (QUORVEX_BENCH_MILLION=0 leaves the million out).
peak "list peak memory (100,000 entries)" 24 "$quorvex" list tinier.zip
peak "test peak memory (100,000 entries)" 24 "$quorvex" test -q tinier.zip
peak "extract peak memory (100,000 entries)" 24 "$quorvex" extract -q tinier.zip -d tinier-out
rm -rf tinier-out
if [ "${QUORVEX_BENCH_MILLION:-1}" != 0 ]; then
  python3 - <<'PY'
import os, zipfile
with zipfile.ZipFile("million.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(1000000):
        z.writestr(f"d{i // 1000:04d}/f{i:07d}.txt", os.urandom(50).hex())
PY
  peak "list peak memory (1,000,000 entries)" 96 "$quorvex" list million.zip
  peak "test peak memory (1,000,000 entries)" 96 "$quorvex" test -q million.zip
  peak "extract peak memory (1,000,000 entries)" 96 "$quorvex" extract -q million.zip -d million-out
  rm -rf million-out million.zip
fi
