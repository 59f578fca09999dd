#!/bin/bash
# Speed and memory of the start hook, over archives of 100 to 10,000 chat journals.
#
# corpus_gen writes each archive: journals of both assistants (about 4 in 10 by Codex, one
# Claude Code journal in 20 a sub-agent's), small chats of JOURNAL_KB on average, in 30 project
# folders of very different use. Their folders are moved under the archive (projects/<name>,
# made on disk), and each journal's modification time becomes the time stamp of its last line,
# so the times spread over a year and the newest journals differ. The configuration names the
# first CONFIGURED of those folders as projects. Three SessionStart events (source "startup",
# a new chat id each call) are answered:
#   project  a folder inside the project "talvonix", which has the most chats
#   away     the folder of "etl-jobs", in no project, with chats of its own
#   nowhere  a folder in no project without any chat: the walk reads every head it may
#   fresh    as project, with the transcript path of the new chat's journal, which Claude Code
#            names before it writes it: a path in no listing
# The start hook itself, `talvonix-core start --assistant claude` (event on stdin,
# configuration, answer, start log), is started SPAWNS times after one warm-up, timed with
# bash's clock around /usr/bin/time, which gives the peak resident memory; the row's result,
# reason and "looked" come from the start log it writes. The index stamp is touched before each
# call, so the hook's indexing starter finds a recent start and starts nothing. Each event is
# answered without a chat index in the data folder, and (INDEXED) once more with the chat index
# built over the archive first (`talvonix-core index`), as the hook finds it once its indexing
# has run: rows "<event>+index". The page cache
# is warm throughout: the journals are read once before each archive's calls. A last block
# prints each target and whether it is met.
#
# The built archives are kept in CACHE_DIR, each with the corpus_gen arguments and the checksum
# of this script, so a second run only measures; the start logs there are new each run.
#
#   bench/start_bench.sh [BUILD_DIR] [CACHE_DIR]
#     BUILD_DIR: a Release build with -DTALVONIX_BENCH=ON (default: build/rel)
#     CACHE_DIR: where the archives are kept (default: /tmp/talvonix-start-bench)
#   Environment (defaults in brackets):
#     SIZES [100 1000 10000]          journals of the archives
#     EVENTS [project away nowhere fresh]  the events answered
#     INDEXED [no yes]                without the chat index, and with it built first
#     SPAWNS [100]                    timed starts per case
#     JOURNAL_KB [12], SEED [1]       corpus_gen's average journal size and seed
#     CONFIGURED [8]                  project folders the configuration names, by use
#     PROGRAM [talvonix-core]
set -euo pipefail

BUILD=${1:-build/rel}
CACHE=${2:-/tmp/talvonix-start-bench}
read -r -a SIZES <<<"${SIZES:-100 1000 10000}"
read -r -a EVENTS <<<"${EVENTS:-project away nowhere fresh}"
read -r -a INDEXED <<<"${INDEXED:-no yes}"
SPAWNS=${SPAWNS:-100}
JOURNAL_KB=${JOURNAL_KB:-12}
SEED=${SEED:-1}
CONFIGURED=${CONFIGURED:-8}
PROGRAM=${PROGRAM:-talvonix-core}
EXE=$(realpath "$BUILD/$PROGRAM")
GEN=$(realpath "$BUILD/bench/corpus_gen")
TIME=/usr/bin/time

for tool in "$EXE" "$GEN" "$TIME"; do
  [[ -x $tool ]] || { echo "start_bench: $tool is missing (build $BUILD with -DTALVONIX_BENCH=ON)" >&2; exit 2; }
done
mkdir -p "$CACHE"
CACHE=$(realpath "$CACHE")
SCRATCH=$CACHE/scratch
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"
# shellcheck source=bench/hook_timing.sh
source "$(dirname "$(realpath "$0")")/hook_timing.sh"

# corpus_gen's project folders, the most used first (its PROJECTS, drawn with weight 1/rank).
PROJECTS=(talvonix webshop infra dotfiles ml-pipeline billing-api mobile-app docs-site etl-jobs game-engine crm
  notebook scraper auth-service kernel-module compiler chat-bot cli-tools data-viz monorepo search-ui payments
  inventory telemetry blog terraform k8s-configs bookkeeping thesis photo-sorter)
# Where corpus_gen says its chats ran.
GEN_FOLDERS=/home/dev/projects/


# The results, by figure: R[1000.project.p99], R[10000.nowhere.looked], ...
declare -A R

# ---- the archives ----

# journals_of DIR: every journal of the archive at DIR, NUL-separated.
journals_of() { find "$1/home/.claude" "$1/home/.codex" -name '*.jsonl' -type f -print0; }

# spread_times DIR: each journal's modification time set to the time stamp of its last line.
spread_times() {
  local dir=$1
  journals_of "$dir" | xargs -0 tail -v -n 1 | awk '
    /^==> .* <==$/ { name = substr($0, 5, length($0) - 8); next }
    name != "" { line = $0; sub(/.*"timestamp":"/, "", line); sub(/".*/, "", line); print line; print name > "/dev/stderr"; name = "" }
  ' >"$SCRATCH/stamps" 2>"$SCRATCH/names"
  date -u -f "$SCRATCH/stamps" +%s.%N >"$SCRATCH/seconds"
  local when path
  while read -r when <&3 && IFS= read -r path <&4; do
    touch -m -d "@$when" "$path"
  done 3<"$SCRATCH/seconds" 4<"$SCRATCH/names"
}

# configure DIR: the configuration of the archive at DIR and the folders of the events.
configure() {
  local dir=$1 projects="" i
  for (( i = 0; i < CONFIGURED; i++ )); do
    projects+="${projects:+, }{\"id\": \"${PROJECTS[i]}\", \"root\": \"$dir/projects/${PROJECTS[i]}\"}"
  done
  cat >"$dir/config.json" <<EOF
{"version": 1, "data_dir": "$dir/data",
 "archives": {"claude": "$dir/home/.claude/projects", "codex": "$dir/home/.codex/sessions",
              "codex_archived": "$dir/home/.codex/archived_sessions"},
 "projects": [$projects]}
EOF
  for name in "${PROJECTS[@]}"; do mkdir -p "$dir/projects/$name"; done
  mkdir -p "$dir/projects/talvonix/src/core" "$dir/home/.codex/archived_sessions" "$dir/scratch-notes"
  touch "$dir/projects/talvonix/.git"
  local kind cwd transcript
  for kind in project away nowhere fresh; do
    transcript=null
    case $kind in
      project) cwd=$dir/projects/talvonix/src/core ;;
      away) cwd=$dir/projects/etl-jobs ;;
      nowhere) cwd=$dir/scratch-notes ;;
      fresh)
        cwd=$dir/projects/talvonix/src/core
        transcript="\"$dir/home/.claude/projects/-new-chat/SESSION.jsonl\""
        ;;
    esac
    printf '{"session_id": "SESSION", "transcript_path": %s, "cwd": "%s", "hook_event_name": "SessionStart", "source": "startup"}\n' \
      "$transcript" "$cwd" >"$dir/event-$kind.json"
  done
}

# archive N: makes the archive of N journals under $CACHE unless it is there already.
archive() {
  local n=$1 dir=$CACHE/n$1
  local made_with="corpus_gen $(( n * JOURNAL_KB * 1000 )) $n $SEED, $CONFIGURED projects ($(cksum <"$0" | cut -d" " -f1))"
  if [[ -f $dir/made && $(head -1 "$dir/made") == "$made_with" ]]; then
    sed -n '2,$p' "$dir/made" | sed "s/^/  n=$n: /"
    return
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  local said
  said=$("$GEN" "$dir/home" $(( n * JOURNAL_KB * 1000 )) "$n" "$SEED") || {
    echo "start_bench: corpus_gen failed for $dir" >&2
    exit 1
  }
  mkdir -p "$dir/home/.claude/projects" "$dir/home/.codex/sessions" "$dir/home/.codex/archived_sessions"
  journals_of "$dir" | xargs -0 -P 4 -n 200 sed -i "s#$GEN_FOLDERS#$dir/projects/#g"
  spread_times "$dir"
  configure "$dir"
  {
    echo "$made_with"
    echo "$(head -1 <<<"$said" | sed 's/ under .* in / in /')"
    sed -n 's/^  \(claude\|codex\) *\([0-9]*\) journals *\([0-9.]*\) MB.*/\1 \2 journals \3 MB/p' <<<"$said" | paste -sd';' |
      sed 's/;/; /'
    echo "modification times $(date -u -d "@$(sort -n "$SCRATCH/seconds" | head -1)" +%F) to" \
      "$(date -u -d "@$(sort -n "$SCRATCH/seconds" | tail -1)" +%F); in the configured projects:" \
      "$(grep -rlE --include='*.jsonl' "\"cwd\":\"$dir/projects/($(IFS='|'; echo "${PROJECTS[*]:0:CONFIGURED}"))\"" \
        "$dir/home" | wc -l), in etl-jobs: $(grep -rl --include='*.jsonl' "\"cwd\":\"$dir/projects/etl-jobs\"" "$dir/home" | wc -l)"
  } >"$dir/made.new"
  mv "$dir/made.new" "$dir/made"
  sed -n '2,$p' "$dir/made" | sed "s/^/  n=$n: /"
}

echo "== archives (kept in $CACHE)"
for n in "${SIZES[@]}"; do archive "$n"; done
echo

# ---- the calls ----

# whole_process DIR KIND KEY: the start hook started SPAWNS times, after one untimed start.
whole_process() {
  local dir=$1 kind=$2 key=$3
  local log=$dir/data/start
  time_hook "$dir" "$kind" start "$log"
  cp "$SCRATCH/said" "$SCRATCH/said-$key.txt"
  read -r R[$key.p50] R[$key.p90] R[$key.p99] R[$key.max] < <(percentiles "$SCRATCH/hook_ms")
  R[$key.mb]=$(awk -v k="$PEAK_KB" 'BEGIN { printf "%.1f", k / 1024 }')
  R[$key.rows]=$(cat "$log"/log*.jsonl | wc -l)
  # What the rows say, each different answer once with its count: result/reason, looked, ms.
  R[$key.said]=$(cat "$log"/log*.jsonl |
    sed -nE 's/.*"result": "([a-z]+)", "reason": (null|"([^"]*)").*"looked": ([0-9]+).*/\1\/\3 looked \4/p' |
    sed 's#/ # #' | sort | uniq -c | awk '{ $1 = $1 "x"; printf "%s%s", (NR > 1 ? ", " : ""), $0 }')
  R[$key.looked]=$(tail -1 "$log"/log.jsonl | sed -nE 's/.*"looked": ([0-9]+).*/\1/p')
  R[$key.row_ms]=$(cat "$log"/log*.jsonl | sed -nE 's/.*"ms": ([0-9.]+).*/\1/p' | sort -n |
    awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
}

echo "== one start as a process (ms; $SPAWNS starts after one warm-up)"
printf '  %-8s %-14s | %-25s %7s %7s | %s\n' journals event "p50/p90/p99 (max)" "peak MB" "log ms" \
  "start log rows: result/reason and looked"
for n in "${SIZES[@]}"; do
  dir=$CACHE/n$n
  for indexed in "${INDEXED[@]}"; do
    rm -rf "$dir/data"
    mkdir -p "$dir/data/recall"
    suffix=""
    if [[ $indexed == yes ]]; then
      suffix=+index
      bare "$dir" "$EXE" index >/dev/null || { echo "start_bench: index failed on $dir" >&2; exit 1; }
    fi
    journals_of "$dir" | xargs -0 cat >/dev/null
    for kind in "${EVENTS[@]}"; do
      key=$n.$kind$suffix
      whole_process "$dir" "$kind" "$key"
      printf '  %-8s %-14s | %-25s %7s %7s | %s\n' "$n" "$kind$suffix" \
        "${R[$key.p50]}/${R[$key.p90]}/${R[$key.p99]} (${R[$key.max]})" "${R[$key.mb]}" "${R[$key.row_ms]}" \
        "${R[$key.said]} (${R[$key.rows]} rows)"
    done
  done
done
echo "  log ms: the median of the rows' own \"ms\" (the answer inside the process); the last answers: $SCRATCH/said-*.txt"
echo

# ---- targets ----

echo "== targets"
for goal in "1000 100" "10000 250"; do
  read -r n limit <<<"$goal"
  for kind in "${EVENTS[@]}"; do
    for indexed in "${INDEXED[@]}"; do
      key=$n.$kind
      [[ $indexed == yes ]] && key+=+index
      label="whole process p99 under $limit ms at $n journals, ${key#*.}"
      if [[ -n ${R[$key.p99]:-} ]]; then
        target "$label" "$(below "${R[$key.p99]}" "$limit")" "(${R[$key.p99]} ms, looked ${R[$key.looked]})"
      else
        target "$label" "not measured" ""
      fi
    done
  done
done
