#!/bin/bash
# The hint hook with the map component, as a whole process, on a project whose maps file holds
# CARDS Fact Map cards and a fifth as many Plan Map tasks touching them.
#
# No command of the program reaches the map component yet, so the hook is the test-only
# maps_probe's `hint` (the free hook's own code with the component installed behind the
# facade): the map names of the question and of the last reply searched in the maps, the
# word-match hint over the word-match index (refreshed once before the timed calls, as the
# background refresh keeps it), and the line that asks to write into the maps. Each call asks
# a question that states a decision and names map records, with a new chat id; the index stamp
# is touched so that no background indexing starts. Timed with bash's clock around
# /usr/bin/time; the out-of-time calls are counted in the hint log. Prints p50/p90/p99/max, the
# peak resident memory and whether p99 stays inside the hint's 1.0 s deadline with no
# out-of-time call.
#
#   bench/map_hint_bench.sh [BUILD_DIR]
#     BUILD_DIR: a Release build with -DTALVONIX_BENCH=ON (default: build/rel), which holds
#                tests/maps_probe
#   Environment: CARDS [10000], SPAWNS [100]
set -euo pipefail

BUILD=${1:-build/rel}
CARDS=${CARDS:-10000}
SPAWNS=${SPAWNS:-100}
EXE=$(realpath "$BUILD/tests/maps_probe")
TIME=/usr/bin/time
SCRATCH=$(mktemp -d)
trap 'rm -rf "$SCRATCH"' EXIT
source "$(dirname "$0")/hook_timing.sh"

dir=$SCRATCH/home-project
mkdir -p "$dir/home" "$dir/proj/.git" "$dir/data/projects/web" "$dir/data/recall"
awk -v n="$CARDS" 'BEGIN {
  printf "<!doctype html><html><body><script>\nconst F=/*FACT-MAP-DATA-START*/{\"id\": \"root\", \"name\": \"Facts\", \"children\": ["
  for (i = 1; i <= n; i++)
    printf "%s\n{\"id\": \"F%d\", \"name\": \"service%d deploy step %d\", \"detail\": \"the gateway of unit%d runs the cache of area%d\"}", (i > 1 ? "," : ""), i, i % 500, i, i % 97, i % 31
  printf "]}/*FACT-MAP-DATA-END*/;\nconst P=/*PLAN-MAP-DATA-START*/{\"id\": \"root\", \"name\": \"Plans\", \"children\": ["
  for (i = 1; i <= n / 5; i++)
    printf "%s\n{\"id\": \"P%d\", \"name\": \"task %d of service%d\", \"status\": \"doing\", \"touches\": [\"F%d\"]}", (i > 1 ? "," : ""), i, i, i % 500, i
  printf "]}/*PLAN-MAP-DATA-END*/;\n</script></body></html>\n"
}' >"$dir/data/projects/web/maps.html"
printf '{"version": 1, "language": "en", "data_dir": "%s", "projects": [{"id": "web", "root": "%s"}]}\n' \
  "$dir/data" "$dir/proj" >"$dir/config.json"
journal=$dir/home/.claude/projects/-proj/chat.jsonl
mkdir -p "$(dirname "$journal")"
printf '%s\n' \
  '{"type":"user","timestamp":"2026-02-03T04:05:01Z","sessionId":"c","cwd":"'"$dir"'/proj","message":{"role":"user","content":"what runs the cache"}}' \
  '{"type":"assistant","timestamp":"2026-02-03T04:05:02Z","sessionId":"c","cwd":"'"$dir"'/proj","message":{"role":"assistant","content":[{"type":"text","text":"The unit42 gateway and service17 deploy step 17 run it"}]}}' \
  >"$journal"
printf '{"hook_event_name": "UserPromptSubmit", "session_id": "SESSION", "cwd": "%s", "transcript_path": "%s", "prompt": "We decided: the gateway of unit42 runs the cache of area7 now; how does service42 deploy?"}\n' \
  "$dir/proj" "$journal" >"$dir/event-decision.json"

bare "$dir" "$EXE" recall words refresh >/dev/null
time_hook "$dir" decision hint "$dir/data/recall"
read -r p50 p90 p99 max < <(percentiles "$SCRATCH/hook_ms")
log=$dir/data/recall/log.jsonl
calls=$(wc -l <"$log")
late=$(grep -c '"out-of-time"' "$log" || true)
words=$(grep -o '"words": {"state": "[a-z-]*"' "$log" | sort | uniq -c | awk '{ printf "%s%s x%s", (NR > 1 ? ", " : ""), $4, $1 }')
size=$(stat -c %s "$dir/data/projects/web/maps.html")

echo "map hint, whole process: $CARDS cards ($(( size / 1024 )) KiB maps file), $SPAWNS calls"
echo "  p50/p90/p99/max ms: $p50 / $p90 / $p99 / $max; peak RSS $(( PEAK_KB / 1024 )) MB"
echo "  rows: $calls, out-of-time: $late; word-match states: $words"
echo "  last answer: $(wc -l <"$SCRATCH/said") lines, map lines: $(grep -c "web:F" "$SCRATCH/said" || true)"
target "p99 inside the hint's 1.0 s deadline" "$(below "$p99" 1000)" "$p99 ms"
target "no out-of-time call" "$(at_most "$late" 0)" "$late"
