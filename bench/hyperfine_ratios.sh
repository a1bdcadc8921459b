# Sourced by the command benchmarks: `run` times commands with hyperfine into a JSON file (the
# caller sets $runs, and $prepare for a command run untimed before each timed one), `ratio` prints
# one figure from it.
#
# The targets are ratios of wall-clock medians. Beside each, the processor time (user + system,
# means) of both sides: on a machine that others load, it shows whether a ratio moved because of
# the work or because of the neighbours.
ratio() {  # label, json, slower, faster, target
  python3 - "$@" <<'PY'
import json, sys
label, path, slow, fast, target = sys.argv[1:]
results = {x["command"]: x for x in json.load(open(path))["results"]}
r = {name: x["median"] for name, x in results.items()}
cpu = {name: x["user"] + x["system"] for name, x in results.items()}
value = r[slow] / r[fast]
print(f"{label:44s} {r[fast]*1000:9.1f} ms vs {r[slow]*1000:9.1f} ms  = {value:5.2f}x  (target {target}x)"
      f"   cpu {cpu[fast]*1000:8.1f} ms vs {cpu[slow]*1000:8.1f} ms")
PY
}

run() {  # json, then name/command pairs
  local json=$1
  shift
  local arguments=()
  while [ $# -gt 0 ]; do
    arguments+=(--command-name "$1" "$2")
    shift 2
  done
  hyperfine -N --warmup 1 --runs "$runs" ${prepare:+--prepare "$prepare"} --export-json "$json" \
    "${arguments[@]}" >/dev/null
}

peak() {  # label, target in MiB, command...: the command's peak resident memory
  local label=$1 target=$2
  shift 2
  local kib
  kib=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)
  awk -v label="$label" -v kib="$kib" -v target="$target" \
    'BEGIN { printf "%-44s %9.1f MiB  (target < %s MiB)\n", label, kib / 1024, target }'
}
