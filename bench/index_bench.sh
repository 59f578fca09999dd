#!/bin/bash
# Speed and size of the chat index, measured on the real executable over generated archives.
#
# Two archives of FIXED_MB and NATURAL_MB (1 GB each by default) in MAIN_JOURNALS journals, one
# from corpus_gen (one invented vocabulary in a few templates) and one from natural_gen (code,
# logs and prose with natural word frequencies), are measured side by side in one run: the
# first build of talks.db (time, MB/s, peak memory), its size against the raw journals, a
# refresh with nothing changed, and warm `find` of a rare word, of a word in about 100,000
# records per GB and of three words, each beside `rg -F -i -c` (all threads) over the same
# journals. Archives of 1,000 and 10,000 small journals give the no-change refresh at those
# counts, one of 100 journals and one single large journal (grown by about 10 KB a round) the
# rest. A last block prints each target and whether it is met.
#
# Every figure is one process run from the start to its exit, timed with bash's clock around
# /usr/bin/time, which gives the peak resident memory. Repeated runs report the median. The
# page cache is warm throughout: the generators have just written the files, and nothing
# here may drop the system's caches.
#
#   bench/index_bench.sh [BUILD_DIR] [WORK_DIR]
#     BUILD_DIR: a Release build (default: build/rel)
#     WORK_DIR:  where the archives and indexes go (default: /tmp/talvonix-bench); emptied first
#   Environment (defaults in brackets):
#     FIXED_MB [1000], NATURAL_MB [1000]  sizes of the two measured archives, in MB
#     MAIN_JOURNALS [10000]               journals in each of them
#     SMALL_JOURNAL_KB [10]               average journal size of the 1,000/10,000 archives
#     BIG_MB [200]                        the single journal that grows
#     RUNS [5]                            timed runs per figure
#     DB_RATIO_BASELINE [0.99]            talks.db / journals before the word index, on corpus_gen
#     DB_RATIO_BASELINE_NATURAL [1.00]    the same on natural_gen
#     PROGRAM [talvonix-core]
set -euo pipefail

BUILD=${1:-build/rel}
WORK=${2:-/tmp/talvonix-bench}
FIXED_MB=${FIXED_MB:-1000}
NATURAL_MB=${NATURAL_MB:-1000}
MAIN_JOURNALS=${MAIN_JOURNALS:-10000}
SMALL_JOURNAL_KB=${SMALL_JOURNAL_KB:-10}
BIG_MB=${BIG_MB:-200}
RUNS=${RUNS:-5}
# talks.db against its journals before the word index came: 0.99x on 1 GB of corpus_gen in
# 10,000 journals, 1.02x on 200 MB of each generator (1.00x for natural_gen).
DB_RATIO_BASELINE=${DB_RATIO_BASELINE:-0.99}
DB_RATIO_BASELINE_NATURAL=${DB_RATIO_BASELINE_NATURAL:-1.00}
PROGRAM=${PROGRAM:-talvonix-core}
# Three rare words of corpus_gen's vocabulary, for the word query alone (words_bench).
RARE3=${RARE3:-nutorquinpha selsodorjin moryaruxel}
EXE=$(realpath "$BUILD/$PROGRAM")
FIXED_GEN=$(realpath "$BUILD/bench/corpus_gen")
NATURAL_GEN=$(realpath "$BUILD/bench/natural_gen")
RG=$(command -v rg || echo /usr/bin/rg)
TIME=/usr/bin/time

for tool in "$EXE" "$FIXED_GEN" "$NATURAL_GEN" "$TIME"; do
  [[ -x $tool ]] || { echo "index_bench: $tool is missing (build $BUILD first)" >&2; exit 2; }
done
[[ -x $RG ]] || { echo "index_bench: ripgrep is missing (apt-get install ripgrep)" >&2; exit 2; }
case "$WORK" in /tmp/?*) ;; *) echo "index_bench: WORK_DIR must lie under /tmp" >&2; exit 2 ;; esac
rm -rf "$WORK"
mkdir -p "$WORK"
SCRATCH=$WORK/scratch
mkdir -p "$SCRATCH"

# ---- measuring ----

# run_once, run_median, find_beside_rg, raw_bytes, journal_count, mb, ratio, at_most, at_least
# shellcheck source=bench/index_timing.sh
source "$(dirname "$(realpath "$0")")/index_timing.sh"

# ---- the archives ----

# The results, by corpus and figure: R[fixed.build_ms], R[natural.db_ratio], ...
declare -A R
CORPORA=(fixed natural)
declare -A GEN=([fixed]=$FIXED_GEN [natural]=$NATURAL_GEN)

# Each generator names its own query words.
for c in "${CORPORA[@]}"; do
  words=$("${GEN[$c]}" --words)
  R[$c.rare]=$(sed -n 's/^rare: //p' <<<"$words")
  R[$c.common]=$(sed -n 's/^common: //p' <<<"$words")
  R[$c.three]=$(sed -n 's/^three: //p' <<<"$words")
done

# A Codex user has this folder; the index counts a missing root as unreachable.
codex_home() { mkdir -p "$1/.codex/archived_sessions"; }

echo "== archives (checked with the program's own readers)"
for c in "${CORPORA[@]}"; do
  if [[ $c == fixed ]]; then size=$(( FIXED_MB * 1000000 )); else size=$NATURAL_MB; fi
  "${GEN[$c]}" "$WORK/$c" "$size" "$MAIN_JOURNALS" 1 --verify \
    --count "${R[$c.rare]}" --count "${R[$c.common]}" --count "${R[$c.three]}" |
    tee "$SCRATCH/gen-$c.txt" | sed "s/^/  $c: /"
  codex_home "$WORK/$c"
  R[$c.raw]=$(raw_bytes "$WORK/$c")
done
small=$(( SMALL_JOURNAL_KB * 1000 ))
"$FIXED_GEN" "$WORK/j100" $(( small * 100 )) 100 2 | head -1 | sed 's/^/  j100: /'
"$FIXED_GEN" "$WORK/j1000" $(( small * 1000 )) 1000 3 | head -1 | sed 's/^/  j1000: /'
"$FIXED_GEN" "$WORK/j10000" $(( small * 10000 )) 10000 5 | head -1 | sed 's/^/  j10000: /'
"$FIXED_GEN" "$WORK/big" $(( BIG_MB * 1000000 )) 1 4 | head -1 | sed 's/^/  big: /'
for a in j100 j1000 j10000 big; do codex_home "$WORK/$a"; done
echo

# ---- first build and size ----

echo "== first build of talks.db over $MAIN_JOURNALS journals"
printf '  %-28s %22s %22s\n' "" "corpus_gen" "natural_gen"
for c in "${CORPORA[@]}"; do
  run_once "$WORK/$c" "$WORK/$c.db" "$EXE" index
  R[$c.build_ms]=$MS
  R[$c.build_mb]=$RSS_MB
  R[$c.build_said]=$(cat "$SCRATCH/out")
  R[$c.mbps]=$(awk -v b="${R[$c.raw]}" -v ms="$MS" 'BEGIN { printf "%.1f", b / 1e6 / (ms / 1000) }')
  R[$c.db]=$(stat -c %s "$WORK/$c.db")
  R[$c.db_ratio]=$(ratio "${R[$c.db]}" "${R[$c.raw]}")
  R[$c.side]=$(find "$WORK" -maxdepth 1 -name "$c.db?*" -printf '%f %s bytes ' )
done
row() {  # LABEL FIGURE [UNIT]
  printf '  %-28s %22s %22s\n' "$1" "${R[fixed.$2]}${3:-}" "${R[natural.$2]}${3:-}"
}
R[fixed.raw_mb]=$(mb "${R[fixed.raw]}"); R[natural.raw_mb]=$(mb "${R[natural.raw]}")
R[fixed.db_mb]=$(mb "${R[fixed.db]}"); R[natural.db_mb]=$(mb "${R[natural.db]}")
R[fixed.build_s]=$(awk -v ms="${R[fixed.build_ms]}" 'BEGIN { printf "%.2f", ms / 1000 }')
R[natural.build_s]=$(awk -v ms="${R[natural.build_ms]}" 'BEGIN { printf "%.2f", ms / 1000 }')
row "raw journals" raw_mb " MB"
row "time" build_s " s"
row "speed" mbps " MB/s"
row "peak memory" build_mb " MB"
row "talks.db" db_mb " MB"
row "talks.db / journals" db_ratio "x"
for c in "${CORPORA[@]}"; do
  echo "  $c: $PROGRAM index said: ${R[$c.build_said]}${R[$c.side]:+; beside the index: ${R[$c.side]}}"
done
echo "  talks.db / journals on corpus_gen with this build: ${R[fixed.db_ratio]}x" \
     "(the size target's baseline, DB_RATIO_BASELINE: ${DB_RATIO_BASELINE}x)"
echo

# ---- refresh with nothing changed ----

echo "== index with nothing changed (median of $RUNS, after a first refresh)"
for a in j100 j1000 j10000 fixed natural; do
  home=$WORK/$a
  db=$WORK/$a.db
  [[ -f $db ]] || run_once "$home" "$db" "$EXE" index
  run_median "$home" "$db" "$EXE" index
  R[$a.refresh_ms]=$MEDIAN_MS
  printf '  %-8s %6d journals (%8.1f MB): %8s ms, peak %6s MB   [%s]\n' "$a" "$(journal_count "$home")" \
    "$(mb "$(raw_bytes "$home")")" "$MEDIAN_MS" "$PEAK_MB" "$(cat "$SCRATCH/out")"
done
echo

# ---- a grown journal ----

BIG_JOURNAL=$(find "$WORK/big/.claude" -name '*.jsonl' -type f)
echo "== index after about 10 KB were appended to one $(mb "$(stat -c %s "$BIG_JOURNAL")") MB journal"
run_once "$WORK/big" "$WORK/big.db" "$EXE" index
echo "  (its first build: $MS ms, peak $RSS_MB MB)"
times=()
for (( round = 1; round <= RUNS; round++ )); do
  appended=$("$FIXED_GEN" --append "$BIG_JOURNAL" 10000 "$round")
  run_once "$WORK/big" "$WORK/big.db" "$EXE" index
  times+=("$MS")
  printf '  round %d: %8s ms, peak %6s MB   [%s; %s]\n' "$round" "$MS" "$RSS_MB" \
    "$(sed -E 's/^appended ([0-9]+) bytes.*/\1 bytes appended/' <<<"$appended")" "$(cat "$SCRATCH/out")"
done
echo "  median $(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }') ms"
echo

# ---- find beside rg ----

echo "== warm find beside rg -F -i -c over the raw journals (median of $RUNS after one warm-up)"
echo "   find includes its own refresh of the index (nothing changed); rg uses all $(nproc) threads"
# compare CORPUS LABEL QUERY RG-ARGS...
compare() {
  local c=$1 label=$2 query=$3
  shift 3
  find_beside_rg "$WORK/$c" "$WORK/$c.db" "$query" "$SCRATCH/gen-$c.txt" "$@"
  mv "$SCRATCH/find" "$SCRATCH/find-$c-$label.txt"
  R[$c.$label.find_ms]=$FIND_MS
  R[$c.$label.find_mb]=$FIND_MB
  R[$c.$label.rg_ms]=$RG_MS
  R[$c.$label.ratio]=$(ratio "$FIND_MS" "$RG_MS")
  printf '  %-7s %-6s %-24s find %8s ms %6s MB (%s found, %s written) | rg %8s ms (%d lines) | %sx rg\n' \
    "$c" "$label" "\"$query\"" "$FIND_MS" "$FIND_MB" "$FOUND" "${WRITTEN:-?}" "$RG_MS" "$RG_LINES" \
    "${R[$c.$label.ratio]}"
}
for c in "${CORPORA[@]}"; do
  compare "$c" rare "${R[$c.rare]}" "${R[$c.rare]}"
  compare "$c" common "${R[$c.common]}" "${R[$c.common]}"
  # rg has no "all of these words in one record": it looks for any of the three, in one pass
  # over the same bytes, so its count is of lines holding at least one of them.
  read -r -a words <<<"${R[$c.three]}"
  rg_words=()
  for w in "${words[@]}"; do rg_words+=(-e "$w"); done
  compare "$c" three "${R[$c.three]}" "${rg_words[@]}"
done
echo "  find's answers are in $SCRATCH/find-*.txt"
echo

# ---- the index's word query alone ----

echo "== the index's word query alone, 3 rare words of corpus_gen: $RARE3"
WORDS_BENCH=$BUILD/bench/words_bench
if [[ -x $WORDS_BENCH ]]; then
  # The hint's form (any of the words, no order, no limit) and find's (all of them, newest
  # first), with the word index and by the scan of every row, on the corpus_gen index.
  words_out=$("$WORDS_BENCH" "$WORK/fixed.db" $RARE3 --runs "$RUNS")
  sed 's/^/  /' <<<"$words_out"
  R[wq.records]=$(sed -n 's/^records: //p' <<<"$words_out")
  R[wq.ms]=$(sed -n 's/^any of .*; word index \([0-9.]*\) ms.*/\1/p' <<<"$words_out")
  rm -f "$WORK/fixed.db.plain" "$WORK/fixed.db.plain-journal"
else
  echo "  not measured: $WORDS_BENCH is missing"
fi
echo

# ---- targets ----

echo "== targets"
target() {  # TEXT VERDICT DETAIL
  printf '  %-64s %-8s %s\n' "$1" "$2" "$3"
}
for c in "${CORPORA[@]}"; do
  target "$c: rare word find at most 0.5x rg" "$(at_most "${R[$c.rare.ratio]}" 0.5)" \
    "(${R[$c.rare.ratio]}x: ${R[$c.rare.find_ms]} ms against ${R[$c.rare.rg_ms]} ms)"
  target "$c: three words find at most 0.5x rg" "$(at_most "${R[$c.three.ratio]}" 0.5)" \
    "(${R[$c.three.ratio]}x: ${R[$c.three.find_ms]} ms against ${R[$c.three.rg_ms]} ms)"
  target "$c: word in ~10^5 records find at most 1x rg" "$(at_most "${R[$c.common.ratio]}" 1)" \
    "(${R[$c.common.ratio]}x: ${R[$c.common.find_ms]} ms against ${R[$c.common.rg_ms]} ms)"
  target "$c: word in ~10^5 records find at most 100 MB resident" "$(at_most "${R[$c.common.find_mb]}" 100)" \
    "(${R[$c.common.find_mb]} MB)"
  target "$c: first build at least 50 MB/s" "$(at_least "${R[$c.mbps]}" 50)" "(${R[$c.mbps]} MB/s)"
  target "$c: first build at most 300 MB peak" "$(at_most "${R[$c.build_mb]}" 300)" "(${R[$c.build_mb]} MB)"
done
target "no-change index at most 10 ms at 1,000 journals" "$(at_most "${R[j1000.refresh_ms]}" 10)" \
  "(${R[j1000.refresh_ms]} ms)"
target "no-change index at most 50 ms at 10,000 journals" "$(at_most "${R[j10000.refresh_ms]}" 50)" \
  "(${R[j10000.refresh_ms]} ms)"
limit=$(awk -v b="$DB_RATIO_BASELINE" 'BEGIN { printf "%.2f", 1.15 * b }')
target "fixed: talks.db at most 1.15 x ${DB_RATIO_BASELINE}x = ${limit}x the journals" \
  "$(at_most "${R[fixed.db_ratio]}" "$limit")" "(${R[fixed.db_ratio]}x)"
if [[ -n $DB_RATIO_BASELINE_NATURAL ]]; then
  limit=$(awk -v b="$DB_RATIO_BASELINE_NATURAL" 'BEGIN { printf "%.2f", 1.15 * b }')
  target "natural: talks.db at most 1.15 x ${DB_RATIO_BASELINE_NATURAL}x = ${limit}x the journals" \
    "$(at_most "${R[natural.db_ratio]}" "$limit")" "(${R[natural.db_ratio]}x)"
else
  target "natural: talks.db against its baseline" "no baseline" \
    "(${R[natural.db_ratio]}x now; set DB_RATIO_BASELINE_NATURAL to compare)"
fi
if [[ -n ${R[wq.ms]:-} ]]; then
  target "word query, 3 rare words OR-joined, under 20 ms (10^6 records asked)" "$(at_most "${R[wq.ms]}" 20)" \
    "(${R[wq.ms]} ms at ${R[wq.records]} records)"
else
  target "word query, 3 rare words OR-joined, 10^6 records" "not measured" ""
fi
