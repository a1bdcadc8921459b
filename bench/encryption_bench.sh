#!/usr/bin/env bash
# What encryption costs, every figure a ratio of medians measured in the same run (hyperfine):
#   create -e vs create          on 500 MB of files (-j as the machine has cores): AES-256 on the
#                                way out, against the same archive unencrypted
#   extract vs 7z x              of the AES-256 archive quorvex made, with the password (and with
#                                -j 1, one entry at a time as 7z reads them)
# and a check that 7z reads the encrypted archive back to the same files.
#
#   bench/encryption_bench.sh [path/to/quorvex]
# QUORVEX_BENCH_MB sets the input's size (default 500), QUORVEX_BENCH_RUNS the runs (default 3).
# Needs hyperfine, 7z (p7zip-full) and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quorvex=$(realpath "${1:-$root/build-release/cli/quorvex}")
megabytes=${QUORVEX_BENCH_MB:-500}
runs=${QUORVEX_BENCH_RUNS:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-encryption-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# Eight files: text of six bits per byte (base64 of random bytes), which deflate shrinks by a
# quarter at its usual pace, and one of random bytes, which is stored.
mkdir input
part=$((megabytes * 1024 * 1024 / 8))
for i in 1 2 3 4 5 6 7; do
  head -c $((part * 3 / 4)) /dev/urandom | base64 -w 76 >"input/text$i.txt"
done
head -c "$part" /dev/urandom >input/random.bin
echo "input: $(du -sb input | cut -f1) bytes in 8 files"
printf 'benchmark password\n' >pw

# ratio: bench/hyperfine_ratios.sh
. "$root/bench/hyperfine_ratios.sh"

hyperfine -N --warmup 1 --runs "$runs" --export-json create.json \
  --command-name "create -e" "$quorvex create -q -e --password-file pw e.zip input" \
  --command-name "create" "$quorvex create -q p.zip input" >/dev/null
ratio "create -e vs create" create.json "create -e" "create" "<=1.10"

mkdir -p xq xs
hyperfine -N --warmup 1 --runs "$runs" --export-json extract.json \
  --prepare "bash -c 'rm -rf $work/xq && mkdir $work/xq'" \
  --command-name "quorvex extract" "$quorvex extract -q --password-file pw e.zip -d xq" \
  --prepare "bash -c 'rm -rf $work/xq && mkdir $work/xq'" \
  --command-name "quorvex extract -j 1" "$quorvex extract -q -j 1 --password-file pw e.zip -d xq" \
  --prepare "bash -c 'rm -rf $work/xs && mkdir $work/xs'" \
  --command-name "7z x" "7z x -bd -bso0 -y -p'benchmark password' -oxs e.zip" >/dev/null
ratio "7z x vs quorvex extract (AES-256)" extract.json "7z x" "quorvex extract" ">=1.00"
ratio "7z x vs quorvex extract -j 1" extract.json "7z x" "quorvex extract -j 1" ">=1.00"
diff -r xq/input xs/input >/dev/null && diff -r xq/input input >/dev/null ||
  { echo "the extracted files differ from the input" >&2; exit 1; }
echo "quorvex and 7z extract the AES-256 archive to the input's bytes"
