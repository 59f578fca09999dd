#!/bin/bash
# Speed and size of the chat index, measured on the real executable over generated archives.
#
# Generates (with corpus_gen) a 1 GB archive of 10,000 journals, archives of 100 and 1,000
# journals, and one of a single 200 MB journal, each as the HOME of its own runs, and prints:
# the full build of talks.db (time, MB/s, peak memory), its size against the raw journals, a
# refresh with nothing changed at 100, 1,000 and 10,000 journals, a refresh after 10 KB were
# appended to the 200 MB journal, and warm `find` latency for a rare word, a common word and
# three words, each beside `rg -F -i -c` over the same journals in the same run.
#
# Every figure is one process run from the start to its exit, timed with bash's clock around
# /usr/bin/time, which gives the peak resident memory. Repeated runs report the median. The
# page cache is warm throughout: the generator has just written the files, and nothing here
# may drop the system's caches.
#
#   bench/index_bench.sh [BUILD_DIR] [WORK_DIR]
#     BUILD_DIR: a Release build with -DTALVONIX_BENCH=ON (default: build/bench)
#     WORK_DIR:  where the archives and indexes go (default: /tmp/talvonix-bench); emptied first
#   Environment: RUNS (timed runs per figure, default 5), PROGRAM (default talvonix-core).
set -euo pipefail

BUILD=${1:-build/bench}
WORK=${2:-/tmp/talvonix-bench}
RUNS=${RUNS:-5}
PROGRAM=${PROGRAM:-talvonix-core}
EXE=$(realpath "$BUILD/$PROGRAM")
GEN=$(realpath "$BUILD/bench/corpus_gen")
RG=/usr/bin/rg
TIME=/usr/bin/time

# The query words. The generator's vocabulary is fixed, so their frequencies are known: the
# rare word is an invented word of the long tail, the common one sits near the top of the
# Zipf ranking (about 100,000 records per GB), the three words are mid-ranked technical ones.
RARE=nutorquinpha
COMMON=error
THREE="index cache refresh"

for tool in "$EXE" "$GEN" "$RG" "$TIME"; do
  [[ -x $tool ]] || { echo "index_bench: $tool is missing (build with -DTALVONIX_BENCH=ON)" >&2; exit 2; }
done
case "$WORK" in /tmp/*) ;; *) echo "index_bench: WORK_DIR must lie under /tmp" >&2; exit 2 ;; esac
rm -rf "$WORK"
mkdir -p "$WORK"
SCRATCH=$WORK/scratch
mkdir -p "$SCRATCH"

# ---- measuring ----

# run_once HOME DB CMD...: runs CMD with HOME and TALKS_CACHE set in an otherwise bare
# environment (no chat ids, so no chat is hidden from find); sets MS (wall time) and RSS_MB
# (peak resident memory), leaves the output in $SCRATCH/out and $SCRATCH/err. A non-zero exit
# ends the benchmark, showing what the command said.
run_once() {
  local home=$1 db=$2
  shift 2
  local start=$EPOCHREALTIME status=0
  env -i HOME="$home" TALKS_CACHE="$db" PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC \
    "$TIME" -f %M -o "$SCRATCH/rss" "$@" >"$SCRATCH/out" 2>"$SCRATCH/err" || status=$?
  local end=$EPOCHREALTIME
  # rg answers 1 when nothing matched: not a failure here.
  if [[ $status -ne 0 && ! ( $status -eq 1 && $1 == "$RG" ) ]]; then
    echo "index_bench: '$*' failed with $status" >&2
    head -c 2000 "$SCRATCH/err" >&2
    head -c 2000 "$SCRATCH/out" >&2
    exit 1
  fi
  MS=$(( (${end/./} - ${start/./}) / 1000 ))
  MS_FRACTION=$(( (${end/./} - ${start/./}) % 1000 / 100 ))
  RSS_MB=$(awk 'END { printf "%.1f", $1 / 1024 }' "$SCRATCH/rss")
}

# run_median HOME DB CMD...: one untimed run to warm up, then RUNS timed ones; sets MEDIAN_MS,
# and PEAK_MB to the largest peak of the timed runs.
run_median() {
  local times=() peak=0
  run_once "$@"
  for (( i = 0; i < RUNS; i++ )); do
    run_once "$@"
    times+=("$MS.$MS_FRACTION")
    peak=$(awk -v a="$peak" -v b="$RSS_MB" 'BEGIN { print (b > a ? b : a) }')
  done
  MEDIAN_MS=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  PEAK_MB=$peak
}

raw_bytes() { find "$1/.claude" "$1/.codex" -name '*.jsonl' -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1e6 }'; }

# ---- the archives ----

echo "== archives (corpus_gen, checked with the program's own readers)"
generate() {  # NAME BYTES JOURNALS SEED [generator options]
  local name=$1
  shift
  "$GEN" "$WORK/$name" "$@" | tee "$SCRATCH/gen-$name.txt" | sed 's/^/  /'
  # A Codex user has this folder; the index counts a missing root as unreachable.
  mkdir -p "$WORK/$name/.codex/archived_sessions"
}
generate main 1000000000 10000 1 --verify --count "$RARE" --count "$COMMON" --count "$THREE"
generate j100 10000000 100 2
generate j1000 100000000 1000 3
generate big 200000000 1 4
MAIN=$WORK/main
RAW=$(raw_bytes "$MAIN")
echo

# ---- full build and size ----

echo "== full build of talks.db over $(mb "$RAW") MB in 10,000 journals"
run_once "$MAIN" "$WORK/main.db" "$EXE" index
build_ms=$MS
echo "  $PROGRAM index: $(cat "$SCRATCH/out")"
echo "  time $(awk -v ms="$build_ms" 'BEGIN { printf "%.2f", ms / 1000 }') s," \
     "$(awk -v b="$RAW" -v ms="$build_ms" 'BEGIN { printf "%.1f", b / 1e6 / (ms / 1000) }') MB/s, peak memory $RSS_MB MB"
db_bytes=$(stat -c %s "$WORK/main.db")
side=$(find "$WORK" -maxdepth 1 -name 'main.db?*' -printf '%f %s bytes\n')
echo "  talks.db $(mb "$db_bytes") MB = $(awk -v d="$db_bytes" -v r="$RAW" 'BEGIN { printf "%.2f", d / r }') x the raw journals${side:+ (beside it: $side)}"
echo

# ---- refresh with nothing changed ----

echo "== refresh with nothing changed (median of $RUNS, after a first refresh)"
for corpus in j100 j1000 main; do
  home=$WORK/$corpus
  db=$WORK/$corpus.db
  [[ -f $db ]] || run_once "$home" "$db" "$EXE" index
  journals=$(find "$home/.claude" "$home/.codex" -name '*.jsonl' -type f | wc -l)
  run_median "$home" "$db" "$EXE" index
  printf '  %6d journals (%7.1f MB): %8s ms, peak %6s MB   [%s]\n' "$journals" "$(mb "$(raw_bytes "$home")")" \
    "$MEDIAN_MS" "$PEAK_MB" "$(cat "$SCRATCH/out")"
  [[ $corpus == j1000 ]] && REFRESH_1000_MS=$MEDIAN_MS
done
echo

# ---- a grown journal ----

BIG_JOURNAL=$(find "$WORK/big/.claude" -name '*.jsonl' -type f)
echo "== refresh after about 10 KB were appended to one $(mb "$(stat -c %s "$BIG_JOURNAL")") MB journal"
run_once "$WORK/big" "$WORK/big.db" "$EXE" index
echo "  (its full build: $MS ms, peak $RSS_MB MB)"
times=()
for (( round = 1; round <= RUNS; round++ )); do
  appended=$("$GEN" --append "$BIG_JOURNAL" 10000 "$round")
  run_once "$WORK/big" "$WORK/big.db" "$EXE" index
  times+=("$MS.$MS_FRACTION")
  printf '  round %d: %8s ms, peak %6s MB   [%s; %s]\n' "$round" "$MS.$MS_FRACTION" "$RSS_MB" \
    "$(sed -E 's/^appended ([0-9]+) bytes.*/\1 bytes appended/' <<<"$appended")" "$(cat "$SCRATCH/out")"
done
echo "  median $(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }') ms"
echo

# ---- find beside rg ----

echo "== warm find over the 1 GB archive beside rg over its raw journals (median of $RUNS after one warm-up)"
echo "   find includes its own refresh of the index (nothing changed); rg uses $(nproc) threads unless -j1"
ROOTS=("$MAIN/.claude/projects" "$MAIN/.codex/sessions")
compare() {  # LABEL QUERY RG-ARGS...
  local label=$1 query=$2
  shift 2
  run_median "$MAIN" "$WORK/main.db" "$EXE" find "$query"
  local find_ms=$MEDIAN_MS find_mb=$PEAK_MB found expected
  cp "$SCRATCH/out" "$SCRATCH/find-$label.txt"
  # How many records find says it found ("shown 20 of N", or "total: N" when all are shown),
  # beside the number the generator counted in the records it wrote.
  found=$(grep -oE 'shown [0-9]+ of [0-9]+|total: [0-9]+' "$SCRATCH/out" | tail -1 | grep -oE '[0-9]+$' || echo "?")
  expected=$(sed -n "s/^records containing $query: //p" "$SCRATCH/gen-main.txt")
  run_median "$MAIN" "$WORK/main.db" "$RG" -F -i -c "$@" "${ROOTS[@]}"
  local rg_ms=$MEDIAN_MS rg_mb=$PEAK_MB rg_count
  rg_count=$(awk -F: '{ s += $NF } END { print s + 0 }' "$SCRATCH/out")
  run_median "$MAIN" "$WORK/main.db" "$RG" -j1 -F -i -c "$@" "${ROOTS[@]}"
  printf -v "FIND_MS_$label" %s "$find_ms"
  printf -v "FIND_MB_$label" %s "$find_mb"
  printf -v "RG_MS_$label" %s "$rg_ms"
  printf '  %-6s %-22s find %8s ms %6s MB (%s found, %s written) | rg %8s ms %6s MB (%d lines) | rg -j1 %8s ms %6s MB\n' \
    "$label" "\"$query\"" "$find_ms" "$find_mb" "$found" "${expected:-?}" "$rg_ms" "$rg_mb" "$rg_count" "$MEDIAN_MS" \
    "$PEAK_MB"
}
compare rare "$RARE" "$RARE"
compare common "$COMMON" "$COMMON"
# rg has no "all of these words in one record": it looks for any of the three, in one pass
# over the same bytes, so its count is of lines holding at least one of them.
read -r -a words <<<"$THREE"
rg_words=()
for w in "${words[@]}"; do rg_words+=(-e "$w"); done
compare three "$THREE" "${rg_words[@]}"
echo
echo "find's answers are in $SCRATCH/find-*.txt"
echo
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? "met" : "NOT met") }'; }
echo "== targets"
echo "  warm rare-word find faster than rg: $(verdict "$FIND_MS_rare" "$RG_MS_rare") ($FIND_MS_rare ms against $RG_MS_rare ms)"
echo "  refresh with nothing changed, 1,000 journals, under 100 ms: $(verdict "$REFRESH_1000_MS" 100) ($REFRESH_1000_MS ms)"
echo "  common word in bounded memory: peak $FIND_MB_common MB for ${COMMON} (rare word: $FIND_MB_rare MB)"
