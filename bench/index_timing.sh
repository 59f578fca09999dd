# Shared by the benchmarks that time whole commands over an archive (index_bench.sh,
# speed_bench.sh), sourced after they have set SCRATCH (a folder of their own), RUNS, RG (ripgrep)
# and TIME (/usr/bin/time).

# run_once HOME DB CMD...: runs CMD with HOME and TALKS_CACHE set in an otherwise bare
# environment (no chat ids, so no chat is hidden from find); sets MS (wall time, with tenths)
# and RSS_MB (peak resident memory), leaves the output in $SCRATCH/out and $SCRATCH/err. A
# non-zero exit ends the benchmark, showing what the command said.
run_once() {
  local home=$1 db=$2
  shift 2
  local start=$EPOCHREALTIME status=0
  env -i HOME="$home" TALKS_CACHE="$db" PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC \
    "$TIME" -f %M -o "$SCRATCH/rss" "$@" >"$SCRATCH/out" 2>"$SCRATCH/err" || status=$?
  local end=$EPOCHREALTIME
  # rg answers 1 when nothing matched: not a failure here.
  if [[ $status -ne 0 && ! ( $status -eq 1 && $1 == "$RG" ) ]]; then
    echo "$(basename "$0" .sh): '$*' failed with $status" >&2
    head -c 2000 "$SCRATCH/err" >&2
    head -c 2000 "$SCRATCH/out" >&2
    exit 1
  fi
  local us=$(( ${end/./} - ${start/./} ))
  MS=$(( us / 1000 )).$(( us % 1000 / 100 ))
  RSS_MB=$(awk 'END { printf "%.1f", $1 / 1024 }' "$SCRATCH/rss")
}

# run_median HOME DB CMD...: one untimed run to warm up, then RUNS timed ones; sets MEDIAN_MS,
# and PEAK_MB to the largest peak of the timed runs.
run_median() {
  local times=() peak=0
  run_once "$@"
  for (( i = 0; i < RUNS; i++ )); do
    run_once "$@"
    times+=("$MS")
    peak=$(awk -v a="$peak" -v b="$RSS_MB" 'BEGIN { print (b > a ? b : a) }')
  done
  MEDIAN_MS=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  PEAK_MB=$peak
}

raw_bytes() { find "$1/.claude" "$1/.codex" -name '*.jsonl' -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
journal_count() { find "$1/.claude" "$1/.codex" -name '*.jsonl' -type f | wc -l; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
# at_most VALUE LIMIT: "met" or "NOT met".
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "NOT met") }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b ? "met" : "NOT met") }'; }
