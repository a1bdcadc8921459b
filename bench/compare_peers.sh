#!/usr/bin/env bash
# Every speed and memory figure of the program and its rooms against its peers, from one run,
# printed as one table at the end.
#
#   bench/compare_peers.sh [build folder]      (default: build-release, built by scripts/test.sh)
#
# Whole programs (hyperfine, QUORVEX_BENCH_RUNS rounds, default 5; each round times one run of
# every program, so that a busy stretch of a shared machine falls on all three, and each ratio is
# the median of the rounds' ratios): `quorvex unzip` against `bsdtar -xf` and
# `unzip -o -q` on archives that Info-ZIP's zip made of each part of the corpus:
#   text     one file of 20 MB of the system's C headers, concatenated in sorted order
#   binary   the system's ELF programs from /usr/bin, about 20 MB, as separate files
#   jpeg     examples/simple.jpg under 200 names (JPEG data, which deflate barely shrinks)
#   random   one file of 20 MB of seeded pseudo-random bytes (stored by zip)
#   tree     the /usr/include tree (several thousand files)
#   tiny     10,000 files of 100 bytes
#   large    one entry of 100 MB of text-like data; its extraction time is also set against the
#            in-process inflate time of the same data by zlib and ISA-L (inflate_bench)
# Peak resident memory of `quorvex unzip` on every archive and of `quorvex zip` with a 100 MB
# simple.txt comes from GNU time. In process (the Google Benchmark programs, medians of 5
# interleaved rounds): the compressor against zlib at level 8 (deflate_bench, the median of the
# rounds' ratios), CRC-32 against libdeflate (crc32_bench), the inflate engines (inflate_bench).
#
# The machine may be shared: every ratio compares programs measured in the same run. The work
# folder is in /dev/shm (TMPDIR overrides). The large entry's extraction (whole process, wall
# time, timed by inflate_bench in each of its rounds) is set against in-process inflate (CPU time)
# of the same data, deflated by zlib at level 8.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/packages.sh"
ensure_packages hyperfine zip unzip libarchive-tools python3 time
build=$(realpath "${1:-$root/build-release}")
quorvex="$build/cli/quorvex"
runs=${QUORVEX_BENCH_RUNS:-5}
for program in "$quorvex" "$build/bench/deflate_bench" "$build/bench/crc32_bench" \
  "$build/bench/inflate_bench"; do
  [ -x "$program" ] || { echo "missing $program: build it first (scripts/test.sh release)" >&2; exit 2; }
done
# Memory-backed by default, so that the figures measure the programs rather than the disk.
scratch=${TMPDIR:-/dev/shm}
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch=/tmp
work=$(mktemp -d "$scratch/quorvex-peers-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
results="$work/results.txt"  # one line per figure: name<TAB>value<TAB>unit or note
: >"$results"

# --- The corpus parts, as files, then as archives made by Info-ZIP's zip -------------------------
mkdir -p src/text src/binary src/jpeg src/random src/tiny src/large
(find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null || true) |
  head -c 20000000 >src/text/text.txt
total=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" 2>/dev/null | grep -q ELF || continue
  cp "$file" src/binary/
  total=$((total + $(stat -c %s "$file")))
  [ "$total" -ge 20000000 ] && break
done < <(find /usr/bin -maxdepth 1 -type f -print0 | sort -z)
for i in $(seq -w 1 200); do cp "$root/examples/simple.jpg" "src/jpeg/picture$i.jpg"; done
python3 - <<'PY'
import os, random
random.seed(20240611)
with open("src/random/random.bin", "wb") as f:
    f.write(random.randbytes(20_000_000))
for i in range(10000):
    folder = os.path.join("src/tiny", "d%02d" % (i % 50))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
        f.write("".join(random.choice("abcdefghij \n") for _ in range(100)))
letters = "abcdefghijklmnopqrstuvwxyz"
words = ["".join(random.choice(letters) for _ in range(random.randint(2, 10)))
         for _ in range(20000)]
with open("src/large/large.txt", "w") as f:
    written = 0
    while written < 100_000_000:
        line = " ".join(random.choice(words) for _ in range(12)) + "\n"
        line = line[: 100_000_000 - written]
        f.write(line)
        written += len(line)
PY
parts=(text binary jpeg random tree tiny large)
for part in "${parts[@]}"; do
  if [ "$part" = tree ]; then
    (cd /usr/include && zip -q -r "$work/tree.zip" .)
  else
    (cd "src/$part" && zip -q -r "$work/$part.zip" .)
  fi
  echo "$part.zip: $(stat -c %s "$part.zip") bytes, $(unzip -Z1 "$part.zip" | wc -l) entries"
done

# --- quorvex unzip against bsdtar and unzip ---------------------------------------------------------
empty_folder='find . -mindepth 1 -maxdepth 1 ! -name simple1.zip -exec rm -rf {} +'
for part in "${parts[@]}"; do
  for tool in quorvex bsdtar unzip; do
    mkdir -p "x/$part/$tool"
    cp "$part.zip" "x/$part/$tool/simple1.zip"
  done
  echo
  echo "== unzip $part.zip"
  # In rounds: each round times one run of every program, right after a warm-up run of it, so
  # that a slow stretch of a shared machine lands on a round's three programs alike; the ratios
  # are the medians of the rounds' ratios.
  for round in $(seq 1 "$runs"); do
    hyperfine --warmup 1 --runs 1 --style basic \
      --prepare "cd $work/x/$part/quorvex && $empty_folder" \
      --command-name quorvex "cd $work/x/$part/quorvex && $quorvex unzip" \
      --prepare "cd $work/x/$part/bsdtar && $empty_folder" \
      --command-name bsdtar "cd $work/x/$part/bsdtar && bsdtar -xf simple1.zip" \
      --prepare "cd $work/x/$part/unzip && $empty_folder" \
      --command-name unzip "cd $work/x/$part/unzip && unzip -o -q simple1.zip" \
      --export-json "unzip-$part-$round.json" >/dev/null
  done
  python3 - "$part" unzip-"$part"-*.json >>"$results" <<'PY'
import json, statistics, sys
part = sys.argv[1]
rounds = [{r["command"]: r["times"][0] for r in json.load(open(name))["results"]}
          for name in sys.argv[2:]]
ours = [r["quorvex"] for r in rounds]
spread = (max(ours) - min(ours)) / statistics.median(ours)
print(f"unzip {part}: quorvex median ms\t{statistics.median(ours) * 1000:.1f}\t"
      f"({len(rounds)} rounds, spread {spread * 100:.0f}% of median)")
for peer, name, target in (("bsdtar", "bsdtar -xf", 1.3), ("unzip", "unzip -o -q", 1.7)):
    ratio = statistics.median(r[peer] / r["quorvex"] for r in rounds)
    print(f"unzip {part}: quorvex vs {name}\t{ratio:.2f}x\ttarget >= {target}x")
PY
  diff -r "x/$part/quorvex" "x/$part/unzip" >/dev/null ||
    { echo "quorvex and unzip extracted different trees from $part.zip" >&2; exit 1; }
  (cd "x/$part/quorvex" && eval "$empty_folder")
  peak=$(cd "x/$part/quorvex" && /usr/bin/time -f %M "$quorvex" unzip 2>&1 >/dev/null | tail -n 1)
  printf 'peak RSS quorvex unzip %s\t%s KiB\ttarget < 8192 KiB\n' "$part" "$peak" >>"$results"
done

# --- Peak memory of quorvex zip --------------------------------------------------------------------
mkdir -p zipping
cp src/large/large.txt zipping/simple.txt
cp "$root/examples/simple.jpg" zipping/simple.jpg
peak=$(cd zipping && /usr/bin/time -f %M "$quorvex" zip 2>&1 >/dev/null | tail -n 1)
printf 'peak RSS quorvex zip (100 MB simple.txt)\t%s KiB\ttarget < 8192 KiB\n' "$peak" >>"$results"

# --- In process ------------------------------------------------------------------------------------
echo
echo "== inflate engines (in process)"
# The large entry's extraction runs beside the engines, round by round, so that the program and
# the engine it is set against see the same state of the machine.
QUORVEX_BENCH_EXTRA="$work/src/large/large.txt" \
  QUORVEX_BENCH_PROCESS="cd $work/x/large/quorvex && $quorvex unzip" \
  QUORVEX_BENCH_PROCESS_PREPARE="cd $work/x/large/quorvex && $empty_folder" \
  "$build/bench/inflate_bench" 2>/dev/null | sed -n '/^input /,$p' | tee inflate.txt
python3 - inflate.txt >>"$results" <<'PY'
import json, sys
rows = {}
for line in open(sys.argv[1]):
    fields = line.split()
    if len(fields) == 7 and fields[1].isdigit():
        rows[fields[0]] = fields
for name, f in rows.items():
    print(f"inflate {name}: ISA-L vs zlib (in process)\t{f[5]}\tzlib {f[2]} MB/s")
    print(f"inflate {name}: libdeflate vs zlib (in process)\t{f[6]}\twhole buffers only")
# "process vs <engine> on large.txt: <ratio> (...)": the rounds' ratios, median.
for line in open(sys.argv[1]):
    fields = line.split()
    if line.startswith("process vs ") and fields[4] == "large.txt:":
        engine = {"zlib": "zlib", "isal": "ISA-L"}.get(fields[2])
        if engine:
            print(f"unzip large: quorvex whole process vs {engine} in-process inflate\t"
                  f"{fields[5]}\ttarget >= 0.90 of the chosen engine")
PY
echo
echo "== compressor (in process)"
"$build/bench/deflate_bench" 2>/dev/null | sed -n '/^input /,$p' | tee deflate.txt
awk '$1 ~ /^(text|binary|jpeg|random)$/ && NF == 7 {
  printf "compress %s: quorvex vs zlib level 8 (in process)\t%s\tsize %s vs zlib\n", $1, $5, $6 }' \
  deflate.txt >>"$results"
echo
echo "== CRC-32 (in process)"
"$build/bench/crc32_bench" 2>/dev/null | sed -n '/^case /,$p' | tee crc.txt
awk '$1 ~ /^(16KiB|64MiB\/16K|64MiB)$/ && NF == 6 {
  printf "crc32 %s: quorvex vs libdeflate\t%s\tquorvex %s GB/s, target >= 2x\n", $1, $5, $2 }' \
  crc.txt >>"$results"

echo
echo "== All figures (one run, $runs runs per whole-program median; ratios > 1 mean quorvex is faster)"
column -t -s $'\t' "$results"
