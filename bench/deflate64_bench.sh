#!/usr/bin/env bash
# Deflate64 decoding: `quorvex test` against `7z t` on the same archives, which 7z writes
# (`7z a -tzip -mm=Deflate64`), timed in one run:
#
#   text   one entry of 100 MB of text-like data
#   mixed  one entry of 60 MB: text, stretches of noise, and repeats 40 to 64 KiB back
#
#   bench/deflate64_bench.sh [path/to/quorvex]
#
# Both programs read every entry and check its CRC-32, writing nothing. 7z is held to one thread
# (-mmt=1), as our test command decodes one entry at a time too. Before the timing both must
# accept the archive, and quorvex's extraction must equal the source, so a fast wrong answer does
# not count. Needs hyperfine, 7z and python3 (Debian packages hyperfine, p7zip-full, python3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quorvex=$(realpath "${1:-$root/build-release/cli/quorvex}")
runs=${QUORVEX_BENCH_RUNS:-7}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-deflate64-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 - <<'PY'
import os, random
random.seed(64)
letters = "abcdefghijklmnopqrstuvwxyz"
words = ["".join(random.choice(letters) for _ in range(random.randint(2, 10))) for _ in range(20000)]
def text(size):
    parts, written = [], 0
    while written < size:
        line = " ".join(random.choice(words) for _ in range(12)) + "\n"
        parts.append(line)
        written += len(line)
    return "".join(parts)[:size].encode()
os.makedirs("text"); os.makedirs("mixed")
open("text/text.txt", "wb").write(text(100_000_000))
block = bytearray()
while len(block) < 60_000_000:
    chunk = text(200_000) + os.urandom(20_000)
    block += chunk
    for back in (40_000, 52_000, 65_000):
        block += block[-back:-back + 5_000]
open("mixed/mixed.bin", "wb").write(bytes(block[:60_000_000]))
PY
for name in text mixed; do
  (cd "$name" && 7z a -tzip -mm=Deflate64 ../"$name".zip . >/dev/null)
  7z t -mmt=1 "$name.zip" >/dev/null
  "$quorvex" test -q "$name.zip"
  "$quorvex" extract -q "$name.zip" -d "check-$name"
  diff -r "$name" "check-$name" >/dev/null || { echo "quorvex extracted $name.zip wrongly" >&2; exit 1; }
  rm -rf "check-$name" "$name"
done

# ratio and run: bench/hyperfine_ratios.sh
. "$root/bench/hyperfine_ratios.sh"
for name in text mixed; do
  echo "== $name.zip ($(stat -c %s "$name.zip") bytes)"
  run "$name.json" quorvex "$quorvex test -q $name.zip" 7z "7z t -mmt=1 $name.zip"
  ratio "7z t vs quorvex test, $name" "$name.json" 7z quorvex ">=1.00"
done
