#!/usr/bin/env bash
# Runs a fuzzing campaign: builds the targets, runs each on its share of the cores for SECONDS
# (libFuzzer's fork mode, which goes on after a finding), merges what adds coverage into the
# checked-in corpus, and prints executions, coverage and findings per target.
#
#   fuzz/campaign.sh SECONDS [TARGET=CORES ...]
#
# TARGET is a target's name without _fuzz (reader, reader_api, deflate, deflate_fast); with none
# given, every target gets an equal share of the cores. Environment:
#   QUORVEX_CAMPAIGN_DIR   where the work corpora, logs and findings go (build-fuzz/campaign)
#   QUORVEX_BUILD_JOBS     parallel jobs of the build (3)
#
# Findings are kept in $QUORVEX_CAMPAIGN_DIR/<target>/findings/; sanitizer reports of undefined
# behaviour count as findings too, except the known ones of fuzz/known_findings.supp. Only inputs
# of at most 16 KiB are merged, so that the corpus stays small; the merge keeps an input only
# where it reaches an edge the corpus does not (hit counts aside, which would keep hundreds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz/campaign.sh SECONDS [TARGET=CORES ...]}
shift
build="$root/build-fuzz"
work=${QUORVEX_CAMPAIGN_DIR:-$build/campaign}
max_merged_size=16384

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEX_BUILD_FUZZ=ON -DQUORVEX_BUILD_TESTS=OFF -DQUORVEX_BUILD_BENCH=OFF \
  -DQUORVEX_BUILD_DIALOG=OFF >/dev/null
cmake --build "$build" -j "${QUORVEX_BUILD_JOBS:-3}" >/dev/null

shares=("$@")
if [ ${#shares[@]} -eq 0 ]; then
  targets=("$build"/fuzz/*_fuzz)
  each=$(($(nproc) / ${#targets[@]}))
  [ "$each" -ge 1 ] || each=1
  for target in "${targets[@]}"; do shares+=("$(basename "$target" _fuzz)=$each"); done
fi

# A target's corpus is named by the first word of its name: reader_api shares reader's.
corpus_of() { echo "$root/fuzz/corpus/${1%%_*}"; }

export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$root/fuzz/known_findings.supp
for share in "${shares[@]}"; do
  name=${share%%=*}
  cores=${share#*=}
  dir="$work/$name"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  echo "== $name on $cores cores for $seconds s (log: $dir/log)"
  # New inputs go to the first folder; the checked-in one is only read.
  "$build/fuzz/${name}_fuzz" -fork="$cores" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$dir/findings/" \
    "$dir/corpus" "$(corpus_of "$name")" >"$dir/log" 2>&1 &
done
wait

for share in "${shares[@]}"; do
  name=${share%%=*}
  dir="$work/$name"
  corpus=$(corpus_of "$name")
  mkdir -p "$dir/small"
  find "$dir/corpus" -type f -size -$((max_merged_size + 1))c -exec cp -t "$dir/small" {} +
  before=$(find "$corpus" -type f | wc -l)
  "$build/fuzz/${name}_fuzz" -merge=1 -use_counters=0 -rss_limit_mb=2048 "$corpus" "$dir/small" \
    >"$dir/merge.log" 2>&1 || echo "note: the merge of $name stopped early (see $dir/merge.log)"
  after=$(find "$corpus" -type f | wc -l)
  # The fork mode's last progress line holds the totals:
  # "#1234: cov: 900 ft: 2000 corp: 300 exec/s: 500 oom/timeout/crash: 0/0/1 time: 60s ..."
  last=$(grep -E '^#[0-9]+: cov:' "$dir/log" | tail -n 1)
  execs=$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$last")
  elapsed=$(sed -E 's/.* time: ([0-9]+)s.*/\1/' <<<"$last")
  echo "== $name"
  echo "executions $execs in ${elapsed} s: $((execs / (elapsed > 0 ? elapsed : 1))) per second"
  echo "coverage: $(sed -E 's/.* cov: ([0-9]+) ft: ([0-9]+).*/\1 edges, \2 features/' <<<"$last")"
  echo "findings (oom/timeout/crash): $(sed -E 's/.*oom\/timeout\/crash: ([0-9/]+).*/\1/' <<<"$last")," \
    "$(find "$dir/findings" -type f | wc -l) inputs in $dir/findings"
  # Each kind of report once, with how often it came.
  grep -hE 'runtime error:|==ERROR:|^==[0-9]+== ?ERROR' "$dir/log" | sed -E 's/^==[0-9]+== ?//' |
    sort | uniq -c | sort -rn || true
  echo "corpus $(basename "$corpus"): $before files, now $after"
done
