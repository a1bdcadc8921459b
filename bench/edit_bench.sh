#!/usr/bin/env bash
# Whole-program timing of the commands that change an archive against their peers, every figure a
# ratio of medians measured in the same run (hyperfine), on an archive of 10,000 stored entries of
# QUORVEX_EDIT_BENCH_MIB MiB in all (1024 by default) made in the bench's scratch folder:
#   add -u one small file   vs zip -u, 7z u and a plain cp of the archive
#   delete one entry        vs zip -d, 7z d and a plain cp of the archive
#   add 1,000 new files     vs zip -u, beside create vs zip -r on the same 1,000 files
# Every run starts from a fresh copy of the archive (hyperfine's --prepare, not timed). Not run by
# CI: the archive takes a gibibyte of disk (three while a peer rewrites it).
#
#   bench/edit_bench.sh [path/to/quorvex]
# Needs hyperfine, zip, 7z (p7zip-full) and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quorvex=$(realpath "${1:-$root/build-release/cli/quorvex}")
runs=${QUORVEX_BENCH_RUNS:-5}
mib=${QUORVEX_EDIT_BENCH_MIB:-1024}
entries=10000
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-edit-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The entries: random bytes (stored by every tool, so each copies them as they are), each of an
# equal share of the size, in 100 folders.
python3 - "$entries" "$mib" <<'PY'
import os, sys
entries, mib = int(sys.argv[1]), int(sys.argv[2])
size = mib * 1024 * 1024 // entries
block = os.urandom(size + 4096)
for i in range(entries):
    folder = f"tree/d{i % 100:02d}"
    os.makedirs(folder, exist_ok=True)
    with open(f"{folder}/f{i:05d}.bin", "wb") as out:
        out.write(block[i % 4096:][:size])  # each entry different, all of one size
os.makedirs("new", exist_ok=True)
for i in range(1000):
    with open(f"new/n{i:04d}.txt", "w") as out:
        out.write(f"new file {i}\n" * 40)
PY
"$quorvex" create -q -l 0 base.zip tree
echo "archive: $(stat -c %s base.zip) bytes, $entries entries; file system: $(stat -f -c %T .)"
# The small file to update: the archive's entry, rewritten and dated after it.
small=tree/d07/f00007.bin
echo "changed" >"$small"
touch -d '+1 hour' "$small"

# ratio and run: bench/hyperfine_ratios.sh; every run starts from a fresh w.zip.
. "$root/bench/hyperfine_ratios.sh"
prepare="cp base.zip w.zip"

run update.json "quorvex add -u" "$quorvex add -q -u w.zip $small" \
  "zip -u" "zip -q -u w.zip $small" \
  "7z u" "7z u -tzip -bd -bso0 w.zip $small" \
  "cp" "cp base.zip copy.zip"
ratio "add -u one small file vs zip -u" update.json "zip -u" "quorvex add -u" 5
ratio "add -u one small file vs 7z u" update.json "7z u" "quorvex add -u" 5
ratio "add -u one small file against cp" update.json "quorvex add -u" "cp" "<=1.5"

victim=tree/d42/f05042.bin
run delete.json "quorvex delete" "$quorvex delete -q w.zip $victim" \
  "zip -d" "zip -q -d w.zip $victim" \
  "7z d" "7z d -tzip -bd -bso0 w.zip $victim" \
  "cp" "cp base.zip copy.zip"
ratio "delete one entry vs zip -d" delete.json "zip -d" "quorvex delete" 5
ratio "delete one entry vs 7z d" delete.json "7z d" "quorvex delete" 5
ratio "delete one entry against cp" delete.json "quorvex delete" "cp" "<=1.5"

run add.json "quorvex add" "$quorvex add -q w.zip new" "zip -u" "zip -q -u -r w.zip new"
run create.json "quorvex create" "$quorvex create -q c.zip new" \
  "zip -r" "bash -c 'rm -f z.zip && zip -q -r z.zip new'"
ratio "add 1,000 files vs zip -u" add.json "zip -u" "quorvex add" ">=create's "
ratio "create of the same files vs zip -r" create.json "zip -r" "quorvex create" "-"

# The figures count only if the results are right: every peer reads what we wrote.
cp base.zip check.zip
"$quorvex" add -q -u check.zip "$small"
"$quorvex" delete -q check.zip "$victim"
"$quorvex" add -q check.zip new
unzip -tq check.zip >/dev/null
7z t check.zip >/dev/null
test "$(unzip -p check.zip "$small")" = changed
echo "the edited archive passes unzip -t and 7z t"
