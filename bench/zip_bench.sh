#!/usr/bin/env bash
# Whole-program timing of `quorvex zip` against Info-ZIP's `zip -8` and Python's zipfile at
# compresslevel 8, making the same two-entry archive from the same files in one run.
#
#   bench/zip_bench.sh [path/to/quorvex] [megabytes of text]
#
# simple.txt is real text: the system's C headers concatenated in sorted order. simple.jpg is the
# bundled sample picture. Needs hyperfine, zip, python3 and GNU time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quorvex=$(realpath "${1:-$root/build-release/cli/quorvex}")
megabytes=${2:-40}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-zip-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# head closes the pipe once it has enough, which ends cat with SIGPIPE: expected, not a failure.
(find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null || true) |
  head -c $((megabytes * 1024 * 1024)) >"$work/simple.txt"
cp "$root/examples/simple.jpg" "$work/simple.jpg"
cd "$work"
echo "simple.txt: $(stat -c %s simple.txt) bytes, simple.jpg: $(stat -c %s simple.jpg) bytes"

python_zip='import zipfile
with zipfile.ZipFile("python.zip", "w", zipfile.ZIP_DEFLATED, compresslevel=8) as z:
    z.write("simple.jpg", "znsimple.jpg")
    z.write("simple.txt", "znsimple.txt")'

hyperfine --warmup 1 --runs "${QUORVEX_BENCH_RUNS:-7}" -N \
  --command-name quorvex "$quorvex zip" \
  --command-name "zip -8" "zip -q -X -8 infozip.zip simple.jpg simple.txt" \
  --command-name "python zipfile" "python3 -c '$python_zip'" \
  --export-json times.json

python3 - <<'PY'
import json, os
runs = {r["command"]: r["median"] for r in json.load(open("times.json"))["results"]}
ours = runs["quorvex"]
for name, median in runs.items():
    print(f"{name:15s} median {median*1000:8.1f} ms   quorvex is {median/ours:5.2f}x as fast")
sizes = {"quorvex": "simple1.zip", "zip -8": "infozip.zip", "python zipfile": "python.zip"}
for name, path in sizes.items():
    size = os.path.getsize(path)
    print(f"{name:15s} archive {size:10d} bytes   quorvex/this = {os.path.getsize('simple1.zip')/size:.4f}")
PY
peak=$(/usr/bin/time -f %M "$quorvex" zip 2>&1 >/dev/null | tail -n 1)
echo "quorvex zip peak resident memory: ${peak} KiB"
