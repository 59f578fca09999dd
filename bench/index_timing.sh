# Shared by the benchmarks that time whole commands over an archive (index_bench.sh,
# speed_bench.sh), sourced after they have set EXE (the program), SCRATCH (a folder of their own),
# RUNS, RG (ripgrep) and TIME (/usr/bin/time).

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

# find_beside_rg HOME DB QUERY COUNTS RG-ARGS...: warm `find QUERY` over the index DB of the
# archive HOME, then `rg -F -i -c RG-ARGS` over its journals, each by run_median. Sets FIND_MS,
# FIND_MB (find's peak), FOUND (the records find says it found: "shown 20 of N", or "total: N"
# when all are shown), WRITTEN (the records the generator's output COUNTS says it wrote the
# query into; empty when it does not say), RG_MS and RG_LINES (the lines rg counted). find's
# answer is left in $SCRATCH/find.
find_beside_rg() {
  local home=$1 db=$2 query=$3 counts=$4
  shift 4
  run_median "$home" "$db" "$EXE" find "$query"
  FIND_MS=$MEDIAN_MS
  FIND_MB=$PEAK_MB
  mv "$SCRATCH/out" "$SCRATCH/find"
  FOUND=$(grep -oE 'shown [0-9]+ of [0-9]+|total: [0-9]+' "$SCRATCH/find" | tail -1 | grep -oE '[0-9]+$' || echo "?")
  [[ $FOUND == "?" ]] && grep -q '^nothing found' "$SCRATCH/find" && FOUND=0
  WRITTEN=$(sed -n "s/^records containing $query: //p" "$counts")
  run_median "$home" "$db" "$RG" -F -i -c "$@" "$home/.claude/projects" "$home/.codex/sessions"
  RG_MS=$MEDIAN_MS
  RG_LINES=$(awk -F: '{ s += $NF } END { print s + 0 }' "$SCRATCH/out")
}

raw_bytes() { find "$1/.claude" "$1/.codex" -name '*.jsonl' -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
journal_count() { find "$1/.claude" "$1/.codex" -name '*.jsonl' -type f | wc -l; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
# at_most VALUE LIMIT: "met" or "NOT met".
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b ? "met" : "NOT met") }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b ? "met" : "NOT met") }'; }
