# Shared by the hook benchmarks (hint_bench.sh, start_bench.sh), sourced after they have set
# EXE (the program), TIME (/usr/bin/time), SCRATCH (a folder of their own) and SPAWNS.

# bare ARCHIVE CMD...: CMD in an environment holding only what the hooks and the indexer need.
bare() {
  local archive=$1
  shift
  env -i HOME="$archive/home" TALVONIX_CONFIG="$archive/config.json" PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC "$@"
}

# percentiles FILE: "p50 p90 p99 max" of the numbers in FILE, one a line.
percentiles() {
  sort -n "$1" | awk '{ v[NR] = $1 }
    function at(p) { i = int(p * (NR - 1) + 0.5) + 1; return v[i] }
    END { printf "%.1f %.1f %.1f %.1f\n", at(0.5), at(0.9), at(0.99), v[NR] }'
}
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "NOT met") }'; }
below() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? "met" : "NOT met") }'; }
target() { printf '  %-66s %-8s %s\n' "$1" "$2" "$3"; }

# time_hook DIR KIND HOOK LOG: starts `$EXE HOOK --assistant claude` SPAWNS times after one
# untimed start, each with DIR/event-KIND.json on stdin (its SESSION made new each time) and
# the index stamp touched, so no background indexing starts. Leaves the wall times in ms in
# $SCRATCH/hook_ms, the last answer in $SCRATCH/said and the peak resident KB in PEAK_KB; the
# warm-up's row in the folder LOG is removed. A hook that fails or writes to stderr ends the run.
time_hook() {
  local dir=$1 kind=$2 hook=$3 log=$4 i status
  PEAK_KB=0
  : >"$SCRATCH/hook_ms"
  for (( i = 0; i <= SPAWNS; i++ )); do
    sed "s/SESSION/$hook-$kind-$i-$$/" "$dir/event-$kind.json" >"$SCRATCH/event"
    touch "$dir/data/recall/index.stamp"
    [[ $i -eq 1 ]] && rm -f "$log"/log*.jsonl  # the warm-up's row is not counted
    local start=$EPOCHREALTIME
    status=0
    bare "$dir" "$TIME" -f %M -o "$SCRATCH/rss" "$EXE" "$hook" --assistant claude <"$SCRATCH/event" >"$SCRATCH/said" 2>"$SCRATCH/err" || status=$?
    local end=$EPOCHREALTIME
    if [[ $status -ne 0 || -s $SCRATCH/err ]]; then
      echo "$(basename "$0"): the $hook hook exited with $status on $dir $kind" >&2
      head -c 2000 "$SCRATCH/err" >&2
      exit 1
    fi
    [[ $i -eq 0 ]] && continue
    local us=$(( ${end/./} - ${start/./} ))
    echo "$(( us / 1000 )).$(( us % 1000 / 100 ))" >>"$SCRATCH/hook_ms"
    PEAK_KB=$(awk -v a="$PEAK_KB" -v b="$(cat "$SCRATCH/rss")" 'BEGIN { print (b > a ? b : a) }')
  done
}
