#!/bin/bash
# Time of `report` over the chat index of a large archive, measured on the real executable.
#
# corpus_gen writes an archive of ARCHIVE_MB in JOURNALS journals into a home of its own, the
# program's `index` builds talks.db for it in the usual place, and `report` is then run RUNS
# times after one warm-up, each run one process from its start to its exit, timed with bash's
# clock. The median is printed beside the index's size and the goal (2 s on the index of a
# 1 GB archive); a smaller archive gives its own figure and the figure scaled to 1 GB by the
# index's size, said as such. The page cache is warm: the index has just been written.
#
#   bench/report_bench.sh [BUILD_DIR] [WORK_DIR]
#     BUILD_DIR: a Release build with -DTALVONIX_BENCH=ON (default: build/rel)
#     WORK_DIR:  where the archive and its index go (default: /tmp/talvonix-report-bench);
#                emptied first
#   Environment (defaults in brackets):
#     ARCHIVE_MB [1000]  size of the archive, in MB
#     JOURNALS [10000]   journals in it
#     RUNS [5]           timed runs
#     PROGRAM [talvonix-core]
set -euo pipefail

BUILD=${1:-build/rel}
WORK=${2:-/tmp/talvonix-report-bench}
ARCHIVE_MB=${ARCHIVE_MB:-1000}
JOURNALS=${JOURNALS:-10000}
RUNS=${RUNS:-5}
PROGRAM=${PROGRAM:-talvonix-core}
EXE=$(realpath "$BUILD/$PROGRAM")
GEN=$(realpath "$BUILD/bench/corpus_gen")
GOAL_MS=2000

for tool in "$EXE" "$GEN"; do
  [[ -x $tool ]] || { echo "report_bench: $tool is missing (build $BUILD with -DTALVONIX_BENCH=ON)" >&2; exit 2; }
done
case "$WORK" in /tmp/?*) ;; *) echo "report_bench: WORK_DIR must lie under /tmp" >&2; exit 2 ;; esac
rm -rf "$WORK"
mkdir -p "$WORK"
HOME_DIR=$WORK/home

# in_home CMD...: CMD with HOME set in an otherwise bare environment.
in_home() { env -i HOME="$HOME_DIR" PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC "$@"; }

echo "== archive"
"$GEN" "$HOME_DIR" $(( ARCHIVE_MB * 1000000 )) "$JOURNALS" 1 | head -1 | sed 's/^/  /'
mkdir -p "$HOME_DIR/.codex/archived_sessions"
start=$EPOCHREALTIME
in_home "$EXE" index >/dev/null
end=$EPOCHREALTIME
us=$(( ${end/./} - ${start/./} ))
DB=$HOME_DIR/.talvonix/cache/talks.db
DB_BYTES=$(stat -c %s "$DB")
echo "  index built in $(( us / 1000000 )).$(( us % 1000000 / 100000 )) s: $(awk -v b="$DB_BYTES" 'BEGIN { printf "%.1f", b / 1e6 }') MB"

echo "== report"
in_home "$EXE" report >"$WORK/screen.txt"
grep '^index: ' "$WORK/screen.txt" | sed 's/^/  /'
times=()
for (( i = 0; i < RUNS; i++ )); do
  start=$EPOCHREALTIME
  in_home "$EXE" report >/dev/null
  end=$EPOCHREALTIME
  us=$(( ${end/./} - ${start/./} ))
  times+=("$(( us / 1000 )).$(( us % 1000 / 100 ))")
done
MEDIAN_MS=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "  report: median ${MEDIAN_MS} ms of ${RUNS} runs (${times[*]})"
if (( ARCHIVE_MB < 1000 )); then
  SCALED=$(awk -v m="$MEDIAN_MS" -v a="$ARCHIVE_MB" 'BEGIN { printf "%.1f", m * 1000 / a }')
  echo "  scaled to a 1 GB archive by its size: ${SCALED} ms (an upper bound: the screen's fixed costs do not grow)"
  MEDIAN_MS=$SCALED
fi
echo "== goal"
echo "  report within ${GOAL_MS} ms on a 1 GB archive's index: $(awk -v a="$MEDIAN_MS" -v b="$GOAL_MS" 'BEGIN { print (a <= b ? "met" : "NOT met") }')"
