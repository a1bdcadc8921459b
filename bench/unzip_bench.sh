#!/usr/bin/env bash
# Whole-program timing of `quorvex unzip` against Info-ZIP's `unzip -o -q` and Python's zipfile
# extractall, extracting the same archive in one run, on two archives made by Info-ZIP's zip:
#
#   small  10,000 small text files (50 to 2,000 bytes) in 50 folders
#   tiny   10,000 files of 100 bytes in 50 folders (the archive bench/compare_peers.sh times)
#   large  one entry of 100 MB of text-like data (deflated)
#   many   70,000 entries of a few bytes in 50 folders, made by Python's zipfile (Zip64 records)
#
#   bench/unzip_bench.sh [path/to/quorvex]
#
# With QUORVEX_BENCH_BASELINE set to another quorvex program (an earlier build, say), that one is
# timed in the same runs too, as "baseline", so that a change shows as a ratio between two
# programs that saw the same machine.
#
# Each program extracts into its own folder, emptied before every run (hyperfine --prepare). After
# the timing, the trees that quorvex and unzip extracted are compared, so a fast wrong answer does
# not count. Peak resident memory comes from GNU time. Needs hyperfine, zip, unzip, python3 and
# GNU time (Debian packages hyperfine, zip, unzip, python3, time).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quorvex=$(realpath "${1:-$root/build-release/cli/quorvex}")
baseline=${QUORVEX_BENCH_BASELINE:+$(realpath "$QUORVEX_BENCH_BASELINE")}
runs=${QUORVEX_BENCH_RUNS:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-unzip-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import os, random
random.seed(20240514)
letters = "abcdefghijklmnopqrstuvwxyz      \n"
os.makedirs("src-small")
for i in range(10000):
    folder = os.path.join("src-small", "d%02d" % (i % 50))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
        f.write("".join(random.choice(letters) for _ in range(random.randint(50, 2000))))
os.makedirs("src-tiny")
for i in range(10000):
    folder = os.path.join("src-tiny", "d%02d" % (i % 50))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.txt" % i), "w") as f:
        f.write("".join(random.choice("abcdefghij \n") for _ in range(100)))
os.makedirs("src-large")
words = ["".join(random.choice(letters[:26]) for _ in range(random.randint(2, 10)))
         for _ in range(20000)]
with open("src-large/large.txt", "w") as f:
    written = 0
    while written < 100_000_000:
        line = " ".join(random.choice(words) for _ in range(12)) + "\n"
        line = line[: 100_000_000 - written]
        f.write(line)
        written += len(line)
PY
(cd src-small && zip -q -r ../small.zip .)
(cd src-tiny && zip -q -r ../tiny.zip .)
(cd src-large && zip -q ../large.zip large.txt)
rm -rf src-small src-tiny src-large
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("many.zip", "w") as z:
    for i in range(70000):
        z.writestr("d%02d/f%05d.txt" % (i % 50, i), str(i))
PY
ls -l small.zip tiny.zip large.zip many.zip

extract_python='import zipfile; zipfile.ZipFile("simple1.zip").extractall()'
empty_folder='find . -mindepth 1 -maxdepth 1 ! -name simple1.zip -exec rm -rf {} +'

tools=(quorvex unzip python)
[ -n "$baseline" ] && tools+=(baseline)
for archive in small tiny large many; do
  for tool in "${tools[@]}"; do
    mkdir -p "$archive/$tool"
    cp "$archive.zip" "$archive/$tool/simple1.zip"
  done
  echo
  echo "== $archive.zip"
  compare=()
  if [ -n "$baseline" ]; then
    compare=(--prepare "cd $work/$archive/baseline && $empty_folder"
      --command-name baseline "cd $work/$archive/baseline && $baseline unzip")
  fi
  hyperfine --warmup 1 --runs "$runs" \
    ${compare[@]+"${compare[@]}"} \
    --prepare "cd $work/$archive/quorvex && $empty_folder" \
    --command-name quorvex "cd $work/$archive/quorvex && $quorvex unzip" \
    --prepare "cd $work/$archive/unzip && $empty_folder" \
    --command-name "unzip -o -q" "cd $work/$archive/unzip && unzip -o -q simple1.zip" \
    --prepare "cd $work/$archive/python && $empty_folder" \
    --command-name "python extractall" "cd $work/$archive/python && python3 -c '$extract_python'" \
    --export-json "$archive.json"
  python3 - "$archive.json" <<'PY'
import json, sys
runs = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
ours = runs["quorvex"]
for name, median in runs.items():
    print(f"{name:18s} median {median*1000:8.1f} ms   quorvex is {median/ours:5.2f}x as fast")
PY
  # The extracted trees must agree (contents, names and file modification times).
  diff -r --exclude simple1.zip "$archive/quorvex" "$archive/unzip" >/dev/null ||
    { echo "quorvex and unzip extracted different trees from $archive.zip" >&2; exit 1; }
  (cd "$archive/quorvex" && find . -type f ! -name simple1.zip -printf '%p %T@\n' | sort) >ours.times
  (cd "$archive/unzip" && find . -type f ! -name simple1.zip -printf '%p %T@\n' | sort) >theirs.times
  cmp -s ours.times theirs.times ||
    { echo "file modification times differ between quorvex and unzip ($archive.zip)" >&2; exit 1; }
  for tool in "${tools[@]}"; do
    (cd "$archive/$tool" && eval "$empty_folder")
  done
  for tool in "${tools[@]}"; do
    case $tool in
      quorvex) command=("$quorvex" unzip) ;;
      unzip) command=(unzip -o -q simple1.zip) ;;
      python) command=(python3 -c "$extract_python") ;;
      baseline) command=("$baseline" unzip) ;;
    esac
    peak=$(cd "$archive/$tool" && /usr/bin/time -f %M "${command[@]}" 2>&1 >/dev/null | tail -n 1)
    echo "$tool peak resident memory on $archive.zip: ${peak} KiB"
  done
done
