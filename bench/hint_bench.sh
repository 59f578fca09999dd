#!/bin/bash
# Speed and memory of one hint call, over chat indexes of 10^3 to 10^6 speech and edit records.
#
# hint_gen writes each archive (many short chats) with four question terms planted at known
# counts: rare (5 records), narrow (30), wide (a few hundred to 3,000) and very wide (a tenth
# of all records), a third of their records with "broke", "fixed" or "deployed" beside them;
# the program's own `index` builds its talks.db. For every archive and term the hint answers a
# UserPromptSubmit event asking about the term, with a new chat id each call:
#   inside one process  hint_bench runs core::hint::answer IN_RUNS times after warm-up calls
#                       (background indexing left out), giving p50/p90/p99, the rows fetched,
#                       the results and the out-of-time calls;
#   as a whole process  the hint hook itself, `talvonix-core recall --assistant claude` (event
#                       on stdin, configuration, answer, hint log), is started SPAWNS times after one warm-up, timed
#                       with bash's clock around /usr/bin/time, which gives the peak resident
#                       memory; the out-of-time calls are counted in the hint log it writes.
# The index stamp is touched before each call, so the hook's indexing starter finds a recent
# start and starts nothing, as for a person asking now and then. The page cache is warm
# throughout: the index file is read once before each archive's calls. A last block prints
# each target and whether it is met.
#
# The built archives are kept in CACHE_DIR, each with the hint_gen arguments and the checksum of
# its source, so a second run only measures; the hint's own state files and log there are new
# each run.
#
#   bench/hint_bench.sh [BUILD_DIR] [CACHE_DIR]
#     BUILD_DIR: a Release build with -DTALVONIX_BENCH=ON (default: build/rel)
#     CACHE_DIR: where the archives are kept (default: /tmp/talvonix-hint-bench)
#   Environment (defaults in brackets):
#     SIZES [1000 10000 100000 1000000]     records of the archives
#     KINDS [rare narrow wide very-wide]    the terms asked about
#     BIG_KINDS [$KINDS]                    the terms asked about at 10^6 records
#     IN_RUNS [200], SPAWNS [100]           timed calls per case, in one process and as processes
#     PER_CHAT [100], SEED [1]              hint_gen's records per chat and seed
#     PROGRAM [talvonix-core]               the indexer
set -euo pipefail

BUILD=${1:-build/rel}
CACHE=${2:-/tmp/talvonix-hint-bench}
read -r -a SIZES <<<"${SIZES:-1000 10000 100000 1000000}"
read -r -a KINDS <<<"${KINDS:-rare narrow wide very-wide}"
read -r -a BIG_KINDS <<<"${BIG_KINDS:-${KINDS[*]}}"
IN_RUNS=${IN_RUNS:-200}
SPAWNS=${SPAWNS:-100}
PER_CHAT=${PER_CHAT:-100}
SEED=${SEED:-1}
PROGRAM=${PROGRAM:-talvonix-core}
EXE=$(realpath "$BUILD/$PROGRAM")
GEN=$(realpath "$BUILD/bench/hint_gen")
DRIVER=$(realpath "$BUILD/bench/hint_bench")
GEN_SOURCE=$(dirname "$(realpath "$0")")/hint_gen.cpp
TIME=/usr/bin/time

for tool in "$EXE" "$GEN" "$DRIVER" "$TIME"; do
  [[ -x $tool ]] || { echo "hint_bench: $tool is missing (build $BUILD with -DTALVONIX_BENCH=ON)" >&2; exit 2; }
done
mkdir -p "$CACHE"
CACHE=$(realpath "$CACHE")
SCRATCH=$CACHE/scratch
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
# shellcheck source=bench/hook_timing.sh
source "$(dirname "$(realpath "$0")")/hook_timing.sh"


# The results, by figure: R[100000.rare.hook_p99], R[1000.wide.in_oot], ...
declare -A R

# ---- the archives ----

# archive N: makes the archive of N records under $CACHE unless it is there already.
archive() {
  local n=$1 dir=$CACHE/n$1
  local made_with="hint_gen $n $SEED --per-chat $PER_CHAT ($(cksum <"$GEN_SOURCE" | cut -d" " -f1))"
  if [[ -f $dir/made && $(head -1 "$dir/made") == "$made_with" ]]; then
    sed -n '2,$p' "$dir/made" | sed "s/^/  n=$n: /"
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  local said
  said=$("$GEN" "$dir" "$n" "$SEED" --per-chat "$PER_CHAT")
  printf '{"version": 1, "data_dir": "%s/data"}\n' "$dir" >"$dir/config.json"
  local start=$EPOCHREALTIME
  bare "$dir" "$TIME" -f %M -o "$SCRATCH/rss" "$EXE" index >"$SCRATCH/out" 2>"$SCRATCH/err" || {
    echo "hint_bench: indexing $dir failed" >&2
    head -c 2000 "$SCRATCH/err" >&2
    exit 1
  }
  local end=$EPOCHREALTIME
  local db=$dir/data/cache/talks.db
  {
    echo "$made_with"
    echo "$(head -1 <<<"$said"); talks.db $(awk -v b="$(stat -c %s "$db")" 'BEGIN { printf "%.1f", b / 1e6 }') MB," \
      "indexed in $(awk -v s="${start/./}" -v e="${end/./}" 'BEGIN { printf "%.1f", (e - s) / 1e6 }') s," \
      "peak $(awk 'END { printf "%.0f", $1 / 1024 }' "$SCRATCH/rss") MB"
  } >"$dir/made.new"
  mv "$dir/made.new" "$dir/made"
  sed -n '2,$p' "$dir/made" | sed "s/^/  n=$n: /"
}

echo "== archives (kept in $CACHE)"
for n in "${SIZES[@]}"; do archive "$n"; done
echo

# ---- the calls ----

# in_process DIR KIND: hint_bench's figures for one case.
in_process() {
  local dir=$1 kind=$2 key=$3
  bare "$dir" "$DRIVER" "$dir/event-$kind.json" --runs "$IN_RUNS" >"$SCRATCH/in" 2>"$SCRATCH/err" || {
    echo "hint_bench: hint_bench failed on $dir $kind" >&2
    head -c 2000 "$SCRATCH/err" >&2
    exit 1
  }
  local field
  for field in p50_ms p90_ms p99_ms found results out_of_time; do
    R[$key.in_$field]=$(sed -n "s/^$field: //p" "$SCRATCH/in")
  done
}

# whole_process DIR KIND KEY: the hint hook started SPAWNS times, after one untimed start.
whole_process() {
  local dir=$1 kind=$2 key=$3
  local recall=$dir/data/recall
  time_hook "$dir" "$kind" recall "$recall"
  read -r R[$key.hook_p50] R[$key.hook_p90] R[$key.hook_p99] R[$key.hook_max] < <(percentiles "$SCRATCH/hook_ms")
  R[$key.hook_mb]=$(awk -v k="$PEAK_KB" 'BEGIN { printf "%.1f", k / 1024 }')
  R[$key.hook_rows]=$(cat "$recall"/log*.jsonl | wc -l)
  R[$key.hook_oot]=$(cat "$recall"/log*.jsonl | grep -cE '"(partial_)?reason": "out-of-time"' || true)
  R[$key.hook_results]=$(cat "$recall"/log*.jsonl |
    sed -nE 's/.*"result": "([a-z]+)", "reason": (null|"([^"]*)").*/\1\/\3/p' | sed 's#/$##' | sort | uniq -c |
    awk '{ printf "%s%s: %s", (NR > 1 ? ", " : ""), $2, $1 }')
}

echo "== one hint call (ms; inside one process: $IN_RUNS calls, as a process: $SPAWNS starts)"
printf '  %-9s %-9s %7s | %-23s %-3s | %-23s %7s %-3s | %s\n' records term found \
  "in-process p50/p90/p99" oot "process p50/p90/p99" "peak MB" oot "results (in-process)"
PEAK_ALL=0
for n in "${SIZES[@]}"; do
  dir=$CACHE/n$n
  rm -rf "$dir/data/recall"
  mkdir -p "$dir/data/recall"
  cat "$dir/data/cache/talks.db" >/dev/null
  kinds=("${KINDS[@]}")
  [[ $n -ge 1000000 ]] && kinds=("${BIG_KINDS[@]}")
  for kind in "${kinds[@]}"; do
    key=$n.$kind
    in_process "$dir" "$kind" "$key"
    whole_process "$dir" "$kind" "$key"
    written=$(awk -v k="$kind" '$1 == k { print $3 }' "$dir/terms.txt")
    printf '  %-9s %-9s %7s | %-23s %-3s | %-23s %7s %-3s | %s\n' "$n" "$kind" "${R[$key.in_found]}/$written" \
      "${R[$key.in_p50_ms]}/${R[$key.in_p90_ms]}/${R[$key.in_p99_ms]}" "${R[$key.in_out_of_time]}" \
      "${R[$key.hook_p50]}/${R[$key.hook_p90]}/${R[$key.hook_p99]}" "${R[$key.hook_mb]}" "${R[$key.hook_oot]}" \
      "${R[$key.in_results]}"
    printf '  %-19s %7s   as a process: %s (%s log rows)\n' "" "" "${R[$key.hook_results]}" "${R[$key.hook_rows]}"
    PEAK_ALL=$(awk -v a="$PEAK_ALL" -v b="${R[$key.hook_mb]}" 'BEGIN { print (b > a ? b : a) }')
  done
done
echo "  found: the rows the index gave the hint / the records the term was written into; oot: out-of-time calls"
echo

# ---- targets ----

echo "== targets"
for goal in "100000 50" "1000000 150"; do
  read -r n limit <<<"$goal"
  for kind in rare narrow; do
    key=$n.$kind
    if [[ -n ${R[$key.hook_p99]:-} ]]; then
      target "whole process p99 under $limit ms at $n records, $kind term" "$(below "${R[$key.hook_p99]}" "$limit")" \
        "(${R[$key.hook_p99]} ms)"
    else
      target "whole process p99 under $limit ms at $n records, $kind term" "not measured" ""
    fi
  done
done
oot=0 cases=0
for key in "${!R[@]}"; do
  [[ $key == *.in_out_of_time || $key == *.hook_oot ]] || continue
  (( ${key%%.*} < 1000000 )) || continue
  value=${R[$key]}
  oot=$(( oot + value ))
  cases=$(( cases + 1 ))
done
if (( cases > 0 )); then
  target "no out-of-time below 10^6 records, any term" "$( (( oot == 0 )) && echo met || echo "NOT met")" \
    "($oot out-of-time calls in $(( cases / 2 )) cases)"
else
  target "no out-of-time below 10^6 records, any term" "not measured" ""
fi
target "peak resident memory of the hint process under 64 MB" "$(below "$PEAK_ALL" 64)" "($PEAK_ALL MB at most)"
