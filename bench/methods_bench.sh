#!/usr/bin/env bash
# The writer's methods on text: `create -j 1 -m zstd` (Zstandard at its default level) against
# `create -j 1 -l 8` (deflate at level 8), timed in one run on 40 MB of C headers, with both
# archives' sizes; bzip2, LZMA and xz at their default levels beside them for reference. Each
# archive is tested after the timing, so a fast wrong one does not count.
#
#   bench/methods_bench.sh [path/to/quorvex]
#
# Needs hyperfine and python3 (Debian packages hyperfine, python3).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quorvex=$(realpath "${1:-$root/build-release/cli/quorvex}")
runs=${QUORVEX_BENCH_RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-methods-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir corpus
(find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null || true) |
  head -c $((40 * 1024 * 1024)) >corpus/headers.txt
echo "corpus: $(stat -c %s corpus/headers.txt) bytes of C headers"

commands=()
for method in deflate zstd bzip2 lzma xz; do
  level=()
  [ "$method" = deflate ] && level=(-l 8)  # the level the zstd figure is held against
  commands+=(-n "$method" "$quorvex create -q -j 1 -m $method ${level[*]} $method.zip corpus")
done
hyperfine -N --warmup 1 --runs "$runs" --export-json methods.json "${commands[@]}" >/dev/null
for method in deflate zstd bzip2 lzma xz; do
  "$quorvex" test -q "$method.zip"
done
python3 - methods.json <<'PY'
import json, os, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
size = {m: os.path.getsize(m + ".zip") for m in r}
for m in r:
    print("%-8s %7.3f s  %10d bytes" % (m, r[m], size[m]))
speed = r["deflate"] / r["zstd"]
print("zstd (default level) vs deflate level 8: %.2fx faster (target >= 3), archive %.3f of "
      "deflate's (target < 1)" % (speed, size["zstd"] / size["deflate"]))
PY
