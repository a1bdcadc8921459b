#!/usr/bin/env bash
# The stream figures, each a ratio of wall-clock medians measured in the same run (hyperfine):
#   create - tree > out.zip   vs create out.zip tree               (at most 1.05x)
#   extract - < a.zip         vs extract a.zip                     (at most 1.2x)
#   extract - < a.zip         vs bsdtar -xf - < a.zip              (below 1.0x)
#   cat a.zip | extract -     vs cat a.zip | bsdtar -xf -          (a pipe: below 1.0x)
#   cat a.zip | test -        vs test a.zip                        (the forward walk)
#   cat a.zip | cat -         vs cat a.zip                         (the forward walk)
# and then ExtractToMemory and an EntryReader against Test on one large entry
# (bench/memory_entry_bench.cpp; QUORVEX_BENCH_ENTRY_MIB, 2048 by default).
#
#   bench/streams_bench.sh [path/to/build-release] [tree]
# Needs hyperfine and bsdtar (libarchive-tools).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build-release}")
quorvex="$build/cli/quorvex"
tree=$(realpath "${2:-/usr/share/doc}")
runs=${QUORVEX_BENCH_RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-streams-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
. "$root/bench/hyperfine_ratios.sh"

echo "tree $tree: $(find "$tree" -type f | wc -l) files, $(du -sb "$tree" | cut -f1) bytes"
"$quorvex" create -q a.zip "$tree"
# The streamed archive holds what the file holds.
"$quorvex" create -q - "$tree" >streamed.zip
"$quorvex" test -q streamed.zip

# Both through a shell, so that the redirection costs both sides the same, and both onto no file:
# truncating the last run's archive (the shell's '>') costs as much as a tenth of the run.
hyperfine -N --warmup 1 --runs "$runs" --export-json create.json \
  --prepare "rm -f $work/out.zip" --command-name "create -" \
  "bash -c '$quorvex create -q - $tree > out.zip'" \
  --prepare "rm -f $work/out.zip" --command-name "create file" \
  "bash -c '$quorvex create -q out.zip $tree'" >/dev/null
ratio "create - > out.zip vs create out.zip" create.json "create -" "create file" "<= 1.05"

fresh() { echo "bash -c 'rm -rf $work/$1 && mkdir $work/$1'"; }
hyperfine -N --warmup 1 --runs "$runs" --export-json extract.json \
  --prepare "$(fresh xs)" --command-name "extract -" "bash -c '$quorvex extract -q - -d xs < a.zip'" \
  --prepare "$(fresh xf)" --command-name "extract file" "bash -c '$quorvex extract -q a.zip -d xf'" \
  --prepare "$(fresh xb)" --command-name "bsdtar -" "bash -c 'bsdtar -xf - -C xb < a.zip'" \
  --prepare "$(fresh xp)" --command-name "pipe extract -" \
  "bash -c 'cat a.zip | $quorvex extract -q - -d xp'" \
  --prepare "$(fresh xt)" --command-name "pipe bsdtar -" "bash -c 'cat a.zip | bsdtar -xf - -C xt'" \
  >/dev/null
ratio "extract - < a.zip vs extract a.zip" extract.json "extract -" "extract file" "<= 1.2"
ratio "extract - < a.zip vs bsdtar -xf - < a.zip" extract.json "extract -" "bsdtar -" "< 1.0"
ratio "cat | extract - vs cat | bsdtar -xf -" extract.json "pipe extract -" "pipe bsdtar -" "< 1.0"

run test.json "pipe test -" "bash -c 'cat a.zip | $quorvex test -q -'" \
  "test file" "$quorvex test -q a.zip"
ratio "cat | test - vs test a.zip" test.json "pipe test -" "test file" "(forward walk)"

run cat.json "pipe cat -" "bash -c 'cat a.zip | $quorvex cat - > /dev/null'" \
  "cat file" "bash -c '$quorvex cat a.zip > /dev/null'"
ratio "cat | cat - vs cat a.zip" cat.json "pipe cat -" "cat file" "(forward walk)"

"$build/bench/memory_entry_bench" "${QUORVEX_BENCH_ENTRY_MIB:-2048}"
