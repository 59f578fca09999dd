#!/bin/bash
# The speed figures a person feels, in one run, each beside its peer or floor measured in the
# same run, then each target and whether it is met:
#   version  `talvonix-core version` as a whole process, beside `rg --version` and
#            `sqlite3 -version` (the floor of any process started here), VERSION_RUNS starts
#            of each, taken in turn so that the load of the machine falls on all three alike;
#   find     warm `find` of a rare word, of three words and of a word in about 1,400 records
#            over FIND_MB of natural_gen in FIND_JOURNALS journals (1 GB in 3,228 by default),
#            each beside `rg -F -i -c` (all threads) over the same journals;
#   refresh  `index` with nothing changed over that archive and over MANY_JOURNALS small ones;
#   build    the first build of talks.db over the find archive: MB/s, peak memory and talks.db
#            against the raw journals;
#   hint     the hint hook as a whole process over hint_gen's archive of HINT_RECORDS records,
#            rare and narrow term, beside the hint inside one process (hint_bench.sh), and over
#            WIDE_RECORDS records with the very wide term: out-of-time calls and peak memory;
#   start    the start hook's p99 over archives of START_SIZES journals, for every event
#            (start_bench.sh).
# Every command is one process from its start to its exit, timed with bash's clock (around
# /usr/bin/time where the peak resident memory is wanted); the page cache is warm throughout
# and nothing here may drop the system's caches. Medians are of RUNS timed runs after one
# warm-up; percentiles of the hooks are of SPAWNS starts.
#
# The generated archives are kept in WORK_DIR, each with its generator's arguments and the
# checksum of the generator's source, so a second run only measures; talks.db of the find and
# refresh archives is built anew each run (the first build is one of the figures), the hint
# archives keep the one hint_bench.sh built. The full answers are left in WORK_DIR/scratch.
#
#   bench/speed_bench.sh [BUILD_DIR] [WORK_DIR]
#     BUILD_DIR: a Release build with -DTALVONIX_BENCH=ON (default: build/rel)
#     WORK_DIR:  where the archives are kept, under /tmp (default: /tmp/talvonix-speed-bench)
#   Environment (defaults in brackets):
#     VERSION_RUNS [200]                     starts of each command of the version row
#     FIND_MB [1000], FIND_JOURNALS [3228]   the find archive (natural_gen), in millions of bytes
#     FEW_WORD [docstrings]                  the word in about 1,400 records of that archive
#     MANY_JOURNALS [10000]                  journals of the second refresh archive (corpus_gen)
#     SMALL_JOURNAL_KB [10]                  their average size
#     RUNS [7]                               timed runs of each find and refresh figure
#     HINT_RECORDS [100000], WIDE_RECORDS [1000000]
#     SPAWNS [100], WIDE_SPAWNS [50]         hint hook starts per case, narrow and very wide term
#     IN_RUNS [200], WIDE_IN_RUNS [10]       hint calls inside one process, the same
#     START_SIZES [1000 10000]               journals of the start archives
#     START_SPAWNS [100]                     start hook starts per case
#     SEED [1]
#     PROGRAM [talvonix-core]
#     FIGURES_OUT []                         when set, every figure is also written there, one
#                                            "name<TAB>value" per line (bench/compare_builds.sh)
set -euo pipefail

BUILD=${1:-build/rel}
WORK=${2:-/tmp/talvonix-speed-bench}
VERSION_RUNS=${VERSION_RUNS:-200}
FIND_MB=${FIND_MB:-1000}
FIND_JOURNALS=${FIND_JOURNALS:-3228}
FEW_WORD=${FEW_WORD:-docstrings}
MANY_JOURNALS=${MANY_JOURNALS:-10000}
SMALL_JOURNAL_KB=${SMALL_JOURNAL_KB:-10}
RUNS=${RUNS:-7}
HINT_RECORDS=${HINT_RECORDS:-100000}
WIDE_RECORDS=${WIDE_RECORDS:-1000000}
SPAWNS=${SPAWNS:-100}
WIDE_SPAWNS=${WIDE_SPAWNS:-50}
IN_RUNS=${IN_RUNS:-200}
WIDE_IN_RUNS=${WIDE_IN_RUNS:-10}
read -r -a START_SIZES <<<"${START_SIZES:-1000 10000}"
START_SPAWNS=${START_SPAWNS:-100}
SEED=${SEED:-1}
PROGRAM=${PROGRAM:-talvonix-core}
HERE=$(dirname "$(realpath "$0")")
EXE=$(realpath "$BUILD/$PROGRAM")
NATURAL_GEN=$(realpath "$BUILD/bench/natural_gen")
FIXED_GEN=$(realpath "$BUILD/bench/corpus_gen")
RG=$(command -v rg || echo /usr/bin/rg)
SQLITE=$(command -v sqlite3 || echo /usr/bin/sqlite3)
TIME=/usr/bin/time

for tool in "$EXE" "$NATURAL_GEN" "$FIXED_GEN" "$TIME" "$BUILD/bench/hint_gen" "$BUILD/bench/hint_bench"; do
  [[ -x $tool ]] || { echo "speed_bench: $tool is missing (build $BUILD with -DTALVONIX_BENCH=ON)" >&2; exit 2; }
done
for tool in "$RG" "$SQLITE"; do
  [[ -x $tool ]] || { echo "speed_bench: $tool is missing (apt-get install ripgrep sqlite3)" >&2; exit 2; }
done
case "$WORK" in /tmp/?*) ;; *) echo "speed_bench: WORK_DIR must lie under /tmp" >&2; exit 2 ;; esac
mkdir -p "$WORK"
WORK=$(realpath "$WORK")
SCRATCH=$WORK/scratch
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
# shellcheck source=bench/index_timing.sh
source "$HERE/index_timing.sh"
# shellcheck source=bench/hook_timing.sh
source "$HERE/hook_timing.sh"

# The results, by figure: R[version.p50], R[find.rare.ratio], R[hint.rare.p99], ...
declare -A R
BEGAN=$EPOCHREALTIME
elapsed() { awk -v s="${BEGAN/./}" -v e="${EPOCHREALTIME/./}" 'BEGIN { printf "%.0f s", (e - s) / 1e6 }'; }

echo "== $EXE"
echo "   $(nproc) threads, load $(cut -d' ' -f1-3 /proc/loadavg), $("$RG" --version | head -1), sqlite3 $("$SQLITE" -version | cut -d' ' -f1)"
echo

# ---- the process floor ----

echo "== a process started and ended (ms, $VERSION_RUNS starts of each, in turn)"
mkdir -p "$WORK/empty-home"
# The loop runs in a bash of its own with a bare environment, so each start is one fork and one
# exec of the command itself, the same for the three.
env -i HOME="$WORK/empty-home" PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC bash -c '
  out=$1 runs=$2
  shift 2
  for (( i = 0; i <= runs; i++ )); do
    for name in core rg sqlite3; do
      case $name in
        core) cmd=("$1" version) ;;
        rg) cmd=("$2" --version) ;;
        sqlite3) cmd=("$3" -version) ;;
      esac
      start=$EPOCHREALTIME
      "${cmd[@]}" >/dev/null 2>&1 || { echo "${cmd[*]} failed" >&2; exit 1; }
      end=$EPOCHREALTIME
      (( i == 0 )) && continue  # the first start of each warms up
      us=$(( ${end/./} - ${start/./} ))
      echo "$(( us / 1000 )).$(( us % 1000 / 100 ))" >>"$out-$name"
    done
  done
' _ "$SCRATCH/version" "$VERSION_RUNS" "$EXE" "$RG" "$SQLITE"
printf '  %-30s %s\n' "" "p50/p90/p99 (max)"
for name in core rg sqlite3; do
  read -r p50 p90 p99 max < <(percentiles "$SCRATCH/version-$name")
  R[version.$name]=$p50
  case $name in
    core) label="$PROGRAM version" ;;
    rg) label="rg --version" ;;
    sqlite3) label="sqlite3 -version" ;;
  esac
  printf '  %-30s %s\n' "$label" "$p50/$p90/$p99 ($max)"
done
R[version.ratio]=$(ratio "${R[version.core]}" "${R[version.rg]}")
echo "  $PROGRAM version at p50: ${R[version.ratio]}x rg --version"
echo

# ---- the archives ----

# cached NAME WITH CMD...: makes the archive WORK/NAME/home by running CMD, each argument HOME
# of it replaced by that folder, unless WORK/NAME/made begins with the line WITH; prints what
# the generator said, kept in the rest of WORK/NAME/made.
cached() {
  local name=$1 with=$2
  shift 2
  local dir=$WORK/$name
  if [[ ! -f $dir/made || $(head -1 "$dir/made") != "$with" ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    local args=() arg
    for arg in "$@"; do args+=("${arg/#HOME/$dir/home}"); done
    "${args[@]}" >"$SCRATCH/gen-$name" || {
      echo "speed_bench: making the archive $name failed" >&2
      exit 1
    }
    # A Codex user has this folder; the index counts a missing root as unreachable.
    mkdir -p "$dir/home/.codex/archived_sessions"
    { echo "$with"; grep -vE '^ ' "$SCRATCH/gen-$name" | sed -E 's/ under [^ ]+ in / in /'; } >"$dir/made.new"
    mv "$dir/made.new" "$dir/made"
  fi
  sed -n '2,$p' "$dir/made" | sed "s/^/  $name: /"
}
source_sum() { cat "$@" | cksum | cut -d" " -f1; }

words=$("$NATURAL_GEN" --words)
RARE=$(sed -n 's/^rare: //p' <<<"$words")
THREE=$(sed -n 's/^three: //p' <<<"$words")
echo "== archives (kept in $WORK)"
cached find "natural_gen $FIND_MB $FIND_JOURNALS $SEED ($(source_sum "$HERE/natural_gen.cpp" "$HERE/corpus_archive.cpp"))" \
  "$NATURAL_GEN" HOME "$FIND_MB" "$FIND_JOURNALS" "$SEED" --verify --count "$RARE" --count "$THREE" --count "$FEW_WORD"
# The 10,000 small journals are index_bench.sh's (corpus_gen, seed 5).
cached many "corpus_gen $(( SMALL_JOURNAL_KB * 1000 * MANY_JOURNALS )) $MANY_JOURNALS 5 ($(source_sum "$HERE/corpus_gen.cpp" "$HERE/corpus_archive.cpp"))" \
  "$FIXED_GEN" HOME $(( SMALL_JOURNAL_KB * 1000 * MANY_JOURNALS )) "$MANY_JOURNALS" 5
FIND_HOME=$WORK/find/home
FIND_DB=$WORK/find/talks.db
echo "  ($(elapsed) so far)"
echo

# ---- the first build ----

echo "== first build of talks.db over the find archive"
rm -f "$FIND_DB" "$FIND_DB"?*
R[build.raw]=$(raw_bytes "$FIND_HOME")
run_once "$FIND_HOME" "$FIND_DB" "$EXE" index
R[build.ms]=$MS
R[build.mb]=$RSS_MB
R[build.mbps]=$(awk -v b="${R[build.raw]}" -v ms="$MS" 'BEGIN { printf "%.1f", b / 1e6 / (ms / 1000) }')
R[build.db]=$(stat -c %s "$FIND_DB")
R[build.ratio]=$(ratio "${R[build.db]}" "${R[build.raw]}")
printf '  %s MB of journals in %s s: %s MB/s, peak %s MB; talks.db %s MB = %sx the journals\n' \
  "$(mb "${R[build.raw]}")" "$(awk -v ms="$MS" 'BEGIN { printf "%.1f", ms / 1000 }')" "${R[build.mbps]}" \
  "${R[build.mb]}" "$(mb "${R[build.db]}")" "${R[build.ratio]}"
echo "  $PROGRAM index said: $(cat "$SCRATCH/out")"
echo

# ---- refresh with nothing changed ----

echo "== index with nothing changed (median of $RUNS after one warm-up)"
MANY_HOME=$WORK/many/home
MANY_DB=$WORK/many/talks.db
rm -f "$MANY_DB" "$MANY_DB"?*
run_once "$MANY_HOME" "$MANY_DB" "$EXE" index
echo "  (many: its first build took $MS ms)"
for a in find many; do
  run_median "$WORK/$a/home" "$WORK/$a/talks.db" "$EXE" index
  R[refresh.$a]=$MEDIAN_MS
  R[refresh.$a.journals]=$(journal_count "$WORK/$a/home")
  printf '  %-5s %6d journals (%7s MB): %8s ms, peak %6s MB   [%s]\n' "$a" "${R[refresh.$a.journals]}" \
    "$(mb "$(raw_bytes "$WORK/$a/home")")" "$MEDIAN_MS" "$PEAK_MB" "$(cat "$SCRATCH/out")"
done
echo

# ---- find beside rg ----

echo "== warm find beside rg -F -i -c over the same journals (median of $RUNS after one warm-up)"
echo "   find includes its own refresh of the index (nothing changed); rg uses all $(nproc) threads"
# compare LABEL QUERY RG-ARGS...
compare() {
  local label=$1 query=$2
  shift 2
  find_beside_rg "$FIND_HOME" "$FIND_DB" "$query" "$WORK/find/made" "$@"
  mv "$SCRATCH/find" "$SCRATCH/find-$label.txt"
  R[find.$label.ms]=$FIND_MS
  R[find.$label.rg]=$RG_MS
  R[find.$label.ratio]=$(ratio "$FIND_MS" "$RG_MS")
  printf '  %-6s %-24s find %8s ms %6s MB (%s found, %s written) | rg %8s ms (%d lines) | %sx rg\n' \
    "$label" "\"$query\"" "$FIND_MS" "$FIND_MB" "$FOUND" "${WRITTEN:-?}" "$RG_MS" "$RG_LINES" "${R[find.$label.ratio]}"
}
compare rare "$RARE" "$RARE"
compare few "$FEW_WORD" "$FEW_WORD"
# rg has no "all of these words in one record": it looks for any of the three, in one pass
# over the same bytes, so its count is of lines holding at least one of them.
read -r -a three <<<"$THREE"
rg_words=()
for w in "${three[@]}"; do rg_words+=(-e "$w"); done
compare three "$THREE" "${rg_words[@]}"
echo "  find's answers are in $SCRATCH/find-*.txt  ($(elapsed) so far)"
echo

# ---- the hooks ----

# The hook benchmarks measure; their whole output is kept in the scratch folder and read here.
# sub NAME SCRIPT ENV...: runs bench/SCRIPT with ENV over this build, its cache in WORK; false
# when it failed (what it said is shown).
sub() {
  local name=$1 script=$2 cache=$3
  shift 3
  if ! env "$@" "$HERE/$script" "$BUILD" "$WORK/$cache" >"$SCRATCH/$name.txt" 2>"$SCRATCH/$name.err"; then
    echo "  $script failed:" >&2
    sed 's/^/    /' "$SCRATCH/$name.err" | head -20 >&2
    return 1
  fi
  sed -n '/^== archives/,/^$/p' "$SCRATCH/$name.txt" | sed -n '2,$p' | sed '/^$/d'
}
# hint_row FILE N KIND KEY: the figures of hint_bench.sh's row of N records and KIND into R[KEY.*].
hint_row() {
  local row
  row=$(awk -F'|' -v n="$2" -v k="$3" '{ split($1, a, " ") } a[1] == n && a[2] == k { print; exit }' "$1")
  [[ -n $row ]] || return 0
  R[$4.found]=$(awk -F'|' '{ split($1, a, " "); print a[3] }' <<<"$row")
  read -r "R[$4.in_p50]" _ "R[$4.in_p99]" < <(awk -F'|' '{ split($2, a, " "); gsub("/", " ", a[1]); print a[1] }' <<<"$row")
  read -r "R[$4.p50]" _ "R[$4.p99]" < <(awk -F'|' '{ split($3, a, " "); gsub("/", " ", a[1]); print a[1] }' <<<"$row")
  R[$4.mb]=$(awk -F'|' '{ split($3, a, " "); print a[2] }' <<<"$row")
  R[$4.oot]=$(awk -F'|' '{ split($3, a, " "); print a[3] }' <<<"$row")
}

# hint_bench.sh keeps the talks.db it built with whichever build made the archive; an index kept
# by another build may be one this build's hint takes as stale, so it is brought up to date first
# (a no-change refresh when it is current).
current_index() {
  local dir=$WORK/hint/n$1
  [[ -f $dir/made ]] || return 0
  if ! bare "$dir" "$EXE" index >"$SCRATCH/out" 2>"$SCRATCH/err"; then
    echo "speed_bench: indexing $dir failed" >&2
    head -c 2000 "$SCRATCH/err" >&2
    exit 1
  fi
  echo "  n=$1: $PROGRAM index said: $(cat "$SCRATCH/out")"
}

echo "== the hint hook (hint_bench.sh; archives kept in $WORK/hint)"
current_index "$HINT_RECORDS"
[[ $WIDE_RECORDS == "$HINT_RECORDS" ]] || current_index "$WIDE_RECORDS"
if sub hint-narrow hint_bench.sh hint SIZES="$HINT_RECORDS" KINDS="rare narrow" BIG_KINDS="rare narrow" \
  SPAWNS="$SPAWNS" IN_RUNS="$IN_RUNS" SEED="$SEED" PROGRAM="$PROGRAM"; then
  for kind in rare narrow; do hint_row "$SCRATCH/hint-narrow.txt" "$HINT_RECORDS" "$kind" "hint.$kind"; done
fi
if sub hint-wide hint_bench.sh hint SIZES="$WIDE_RECORDS" KINDS=very-wide BIG_KINDS=very-wide \
  SPAWNS="$WIDE_SPAWNS" IN_RUNS="$WIDE_IN_RUNS" SEED="$SEED" PROGRAM="$PROGRAM"; then
  hint_row "$SCRATCH/hint-wide.txt" "$WIDE_RECORDS" very-wide hint.wide
fi
printf '  %-9s %-10s %13s | %-18s | %-18s %7s %s\n' records term found "in-process p50/p99" "process p50/p99" \
  "peak MB" "out of time"
for case in "$HINT_RECORDS rare rare $SPAWNS" "$HINT_RECORDS narrow narrow $SPAWNS" \
  "$WIDE_RECORDS very-wide wide $WIDE_SPAWNS"; do
  read -r n kind key spawns <<<"$case"
  key=hint.$key
  if [[ -n ${R[$key.p99]:-} ]]; then
    printf '  %-9s %-10s %13s | %-18s | %-18s %7s %s of %s\n' "$n" "$kind" "${R[$key.found]}" \
      "${R[$key.in_p50]}/${R[$key.in_p99]}" "${R[$key.p50]}/${R[$key.p99]}" "${R[$key.mb]}" "${R[$key.oot]}" "$spawns"
  else
    printf '  %-9s %-10s not measured\n' "$n" "$kind"
  fi
done
echo "  found: the rows the index gave the hint / the records the term was written into"
echo "  the hint benchmark's whole output: $SCRATCH/hint-*.txt  ($(elapsed) so far)"
echo

echo "== the start hook (start_bench.sh; archives kept in $WORK/start)"
if sub start start_bench.sh start SIZES="${START_SIZES[*]}" EVENTS="project away nowhere" \
  SPAWNS="$START_SPAWNS" SEED="$SEED" PROGRAM="$PROGRAM"; then
  printf '  %-8s %-8s | %s\n' journals event "p50/p90/p99 (max)"
  for n in "${START_SIZES[@]}"; do
    for kind in project away nowhere; do
      row=$(awk -F'|' -v n="$n" -v k="$kind" '{ split($1, a, " ") } a[1] == n && a[2] == k { print; exit }' \
        "$SCRATCH/start.txt")
      [[ -n $row ]] || continue
      figures=$(awk -F'|' '{ split($2, a, " "); print a[1], a[2] }' <<<"$row")
      R[start.$n.$kind]=$(awk -F/ '{ print $3 }' <<<"${figures%% *}")
      printf '  %-8s %-8s | %s\n' "$n" "$kind" "$figures"
    done
  done
fi
echo "  the start benchmark's whole output: $SCRATCH/start.txt  ($(elapsed) so far)"
echo

# ---- the table ----

# span VALUE...: "a" when all are the same, "a-b" from the smallest to the largest; "?" for none.
span() {
  printf '%s\n' "$@" | awk 'NF { v[++n] = $1 } END {
    if (!n) { print "?"; exit }
    lo = hi = v[1]; for (i = 2; i <= n; i++) { if (v[i] < lo) lo = v[i]; if (v[i] > hi) hi = v[i] }
    print (lo == hi ? lo : lo "-" hi) }'
}
start_span() {  # N: the start hook's p99 over the events at N journals
  span "${R[start.$1.project]:-}" "${R[start.$1.away]:-}" "${R[start.$1.nowhere]:-}"
}
echo "== the figures, as a table (load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "  | figure | now | peer or floor | target |"
echo "  |---|---|---|---|"
echo "  | \`$PROGRAM version\`, whole process | ${R[version.core]} ms (p50) | \`rg --version\` ${R[version.rg]} ms," \
  "\`sqlite3 -version\` ${R[version.sqlite3]} ms | <= 2x \`rg --version\` |"
echo "  | \`find\` rare word, $(mb "${R[build.raw]}") MB, ${R[refresh.find.journals]} journals |" \
  "${R[find.rare.ms]} ms = ${R[find.rare.ratio]}x \`rg -F -i -c\` | rg ${R[find.rare.rg]} ms | <= 0.5x rg |"
echo "  | \`find\` three words / a word in $(sed -n "s/^records containing $FEW_WORD: //p" "$WORK/find/made") records |" \
  "${R[find.three.ratio]}x / ${R[find.few.ratio]}x rg (${R[find.three.ms]} / ${R[find.few.ms]} ms) |" \
  "rg ${R[find.three.rg]} / ${R[find.few.rg]} ms | <= 0.5x / <= 1x rg |"
echo "  | refresh with nothing changed | ${R[refresh.find]} ms at ${R[refresh.find.journals]} journals;" \
  "${R[refresh.many]} ms at ${R[refresh.many.journals]} | | <= 15 ms at 3,228, <= 50 ms at 10,000 |"
echo "  | first build | ${R[build.mbps]} MB/s, ${R[build.mb]} MB peak, talks.db ${R[build.ratio]}x the journals | |" \
  ">= 60 MB/s, <= 300 MB, <= 2.4x |"
echo "  | hint hook, whole process, $HINT_RECORDS records, rare / narrow |" \
  "p50 ${R[hint.rare.p50]:-?} / ${R[hint.narrow.p50]:-?} ms, p99 ${R[hint.rare.p99]:-?} / ${R[hint.narrow.p99]:-?} ms |" \
  "the hint in-process: p50 ${R[hint.rare.in_p50]:-?} / ${R[hint.narrow.in_p50]:-?} ms," \
  "p99 ${R[hint.rare.in_p99]:-?} / ${R[hint.narrow.in_p99]:-?} ms | p99 <= 30 ms |"
echo "  | hint hook, $WIDE_RECORDS records, very wide term (${R[hint.wide.found]:-?} found) |" \
  "${R[hint.wide.oot]:-?} of $WIDE_SPAWNS out of time, ${R[hint.wide.mb]:-?} MB |" \
  "in-process p50 ${R[hint.wide.in_p50]:-?} ms | none out of time, <= 64 MB |"
printf -v sizes '%s / ' "${START_SIZES[@]}"
echo "  | start hook p99, ${sizes% / } journals | $(for n in "${START_SIZES[@]}"; do printf '%s / ' "$(start_span "$n")"; done | sed 's# / $##') ms" \
  "(over the events project, away, nowhere) | | <= 60 / <= 150 ms for every event |"
echo

# ---- targets ----

echo "== targets"
# check TEXT VERDICT-FUNCTION VALUE LIMIT DETAIL: one target line, "not measured" without VALUE.
check() {
  if [[ -n $3 ]]; then
    target "$1" "$("$2" "$3" "$4")" "$5"
  else
    target "$1" "not measured" ""
  fi
}
limit=$(awk -v r="${R[version.rg]}" 'BEGIN { printf "%.1f", 2 * r }')
check "$PROGRAM version at most 2x rg --version (p50)" at_most "${R[version.core]}" "$limit" \
  "(${R[version.core]} ms against ${R[version.rg]} ms: ${R[version.ratio]}x)"
check "find rare word at most 0.5x rg" at_most "${R[find.rare.ratio]}" 0.5 \
  "(${R[find.rare.ratio]}x: ${R[find.rare.ms]} ms against ${R[find.rare.rg]} ms)"
check "find three words at most 0.5x rg" at_most "${R[find.three.ratio]}" 0.5 \
  "(${R[find.three.ratio]}x: ${R[find.three.ms]} ms against ${R[find.three.rg]} ms)"
check "find a word in ~1,400 records at most 1x rg" at_most "${R[find.few.ratio]}" 1 \
  "(${R[find.few.ratio]}x: ${R[find.few.ms]} ms against ${R[find.few.rg]} ms)"
check "no-change index at most 15 ms at ${R[refresh.find.journals]} journals" at_most "${R[refresh.find]}" 15 \
  "(${R[refresh.find]} ms)"
check "no-change index at most 50 ms at ${R[refresh.many.journals]} journals" at_most "${R[refresh.many]}" 50 \
  "(${R[refresh.many]} ms)"
check "first build at least 60 MB/s" at_least "${R[build.mbps]}" 60 "(${R[build.mbps]} MB/s)"
check "first build at most 300 MB peak" at_most "${R[build.mb]}" 300 "(${R[build.mb]} MB)"
check "talks.db at most 2.4x the journals" at_most "${R[build.ratio]}" 2.4 "(${R[build.ratio]}x)"
for kind in rare narrow; do
  check "hint hook p99 at most 30 ms at $HINT_RECORDS records, $kind term" at_most "${R[hint.$kind.p99]:-}" 30 \
    "(${R[hint.$kind.p99]:-} ms; in-process p99 ${R[hint.$kind.in_p99]:-} ms)"
done
check "hint hook none out of time at $WIDE_RECORDS records, very wide term" at_most "${R[hint.wide.oot]:-}" 0 \
  "(${R[hint.wide.oot]:-} of $WIDE_SPAWNS)"
check "hint hook at most 64 MB at $WIDE_RECORDS records, very wide term" at_most "${R[hint.wide.mb]:-}" 64 \
  "(${R[hint.wide.mb]:-} MB)"
for n in "${START_SIZES[@]}"; do
  case $n in 1000) limit=60 ;; 10000) limit=150 ;; *) limit="" ;; esac
  for kind in project away nowhere; do
    if [[ -n $limit ]]; then
      check "start hook p99 at most $limit ms at $n journals, $kind" at_most "${R[start.$n.$kind]:-}" "$limit" \
        "(${R[start.$n.$kind]:-} ms)"
    else
      target "start hook p99 at $n journals, $kind" "no target" "(${R[start.$n.$kind]:-} ms)"
    fi
  done
done
echo "  ($(elapsed) in all; load $(cut -d' ' -f1-3 /proc/loadavg))"
if [[ -n ${FIGURES_OUT:-} ]]; then
  for key in "${!R[@]}"; do printf '%s\t%s\n' "$key" "${R[$key]}"; done | LC_ALL=C sort >"$FIGURES_OUT"
fi
