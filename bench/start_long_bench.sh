#!/bin/bash
# The start hook after a compaction of one very long chat: a Claude Code journal of GB
# gigabytes (default 1.5), written as pairs of a request and a reply of about half a kilobyte
# each, with the chat's last request at its end. The lines before the journal's tail are
# counted for the records' line numbers, so the answer reads the whole journal once. A
# SessionStart event with source "compact" for that chat is answered SPAWNS times after one
# warm-up by `talvonix-core start --assistant claude`, with the page cache warm, timed with
# bash's clock around /usr/bin/time; the row's result and reason come from the start log. The
# target: every answer inside the hook's budget of 2 s, and the chat told ("spoke").
#
# The journal is kept in CACHE_DIR with its size, so a second run only measures.
#
#   bench/start_long_bench.sh [BUILD_DIR] [CACHE_DIR]
#     BUILD_DIR: a Release build (default: build/rel)
#     CACHE_DIR: where the journal is kept (default: /tmp/talvonix-start-long-bench)
#   Environment (defaults in brackets): GB [1.5], SPAWNS [10], PROGRAM [talvonix-core]
set -euo pipefail

BUILD=${1:-build/rel}
CACHE=${2:-/tmp/talvonix-start-long-bench}
GB=${GB:-1.5}
SPAWNS=${SPAWNS:-10}
PROGRAM=${PROGRAM:-talvonix-core}
EXE=$(realpath "$BUILD/$PROGRAM")
TIME=/usr/bin/time
LIMIT_MS=2000

for tool in "$EXE" "$TIME"; do
  [[ -x $tool ]] || { echo "start_long_bench: $tool is missing (build $BUILD)" >&2; exit 2; }
done
mkdir -p "$CACHE"
DIR=$(realpath "$CACHE")
SCRATCH=$DIR/scratch
rm -rf "$SCRATCH" "$DIR/data"
mkdir -p "$SCRATCH" "$DIR/data/recall"
# shellcheck source=bench/hook_timing.sh
source "$(dirname "$(realpath "$0")")/hook_timing.sh"

CHAT=long-chat
CWD=/w/long
JOURNAL=$DIR/home/.claude/projects/-w-long/$CHAT.jsonl
BYTES=$(awk -v g="$GB" 'BEGIN { printf "%d", g * 1073741824 }')

# ---- the journal ----

if [[ ! -f $DIR/made || $(cat "$DIR/made") != "$BYTES" ]]; then
  rm -rf "${DIR:?}/home" "${DIR:?}/made"
  mkdir -p "$(dirname "$JOURNAL")"
  words=$(printf 'the deploy of billing-worker.py waits on the queue again %.0s' {1..8})
  for (( i = 0; i < 1000; i++ )); do
    printf '{"type":"user","timestamp":"2026-02-03T04:05:01Z","sessionId":"%s","cwd":"%s","message":{"role":"user","content":"request %d: %s"}}\n' \
      "$CHAT" "$CWD" "$i" "$words"
    printf '{"type":"assistant","timestamp":"2026-02-03T04:05:02Z","sessionId":"%s","cwd":"%s","message":{"role":"assistant","content":[{"type":"text","text":"reply %d: %s"}]}}\n' \
      "$CHAT" "$CWD" "$i" "$words"
  done >"$SCRATCH/block"
  block=$(stat -c %s "$SCRATCH/block")
  for (( written = 0; written < BYTES; written += block )); do cat "$SCRATCH/block"; done >"$JOURNAL"
  printf '{"type":"user","timestamp":"2026-02-03T05:00:00Z","sessionId":"%s","cwd":"%s","message":{"role":"user","content":"the last request before the compaction"}}\n' \
    "$CHAT" "$CWD" >>"$JOURNAL"
  echo "$BYTES" >"$DIR/made"
fi
cat >"$DIR/config.json" <<JSON
{"version": 1, "data_dir": "$DIR/data",
 "archives": {"claude": "$DIR/home/.claude/projects", "codex": "$DIR/home/.codex/sessions",
              "codex_archived": "$DIR/home/.codex/archived_sessions"}}
JSON
printf '{"session_id": "%s", "transcript_path": "%s", "cwd": "%s", "hook_event_name": "SessionStart", "source": "compact"}\n' \
  "$CHAT" "$JOURNAL" "$CWD" >"$DIR/event-compact.json"
cat "$JOURNAL" >/dev/null
echo "== the journal: $(stat -c %s "$JOURNAL") bytes, $(wc -l <"$JOURNAL") lines (kept in $DIR)"

# ---- the calls ----

time_hook "$DIR" compact start "$DIR/data/start"
read -r p50 p90 p99 max < <(percentiles "$SCRATCH/hook_ms")
said=$(sed -nE 's/.*"result": "([a-z]+)", "reason": (null|"([^"]*)").*/\1\/\3/p' "$DIR/data/start"/log*.jsonl |
  sed 's#/$##' | sort | uniq -c | awk '{ printf "%s%sx %s", (NR > 1 ? ", " : ""), $1, $2 }')
row_ms=$(sed -nE 's/.*"ms": ([0-9.]+).*/\1/p' "$DIR/data/start"/log*.jsonl | sort -n |
  awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "== a compaction of that chat answered as a process (ms; $SPAWNS starts after one warm-up)"
echo "  p50/p90/p99 (max): $p50/$p90/$p99 ($max) · peak MB $(awk -v k="$PEAK_KB" 'BEGIN { printf "%.1f", k / 1024 }')" \
  "· log ms $row_ms · rows: $said"
echo

echo "== targets"
target "every answer inside the hook's budget of $LIMIT_MS ms, $GB GB" "$(below "$max" "$LIMIT_MS")" "(max $max ms)"
spoke=$( [[ $said == "${SPAWNS}x spoke" ]] && echo met || echo "NOT met")
target "the chat told every time" "$spoke" "($said)"
