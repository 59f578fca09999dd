#!/bin/bash
# How the word index's segments grow while a chat's journal grows, and what they cost a query.
#
# A copy of a built index is refreshed ROUNDS times, each time after a few records (with a
# few words not met before) were appended to one journal, as a chat that goes on does between
# two questions. Each round prints the refresh's ms (one process run, bash's clock) and the
# segments of `words` and words_terms; then the query's ms (median of RUNS warm runs) beside
# `rg -F -i -c` of the query's words over the same journals, measured the same way. The
# journal is put back as it was at the start of the next run (from JOURNAL.kept, written
# beside it by the first), so the same index serves every run, and two runs leave the same
# journal behind with indexes that stay in step with it.
#
#   bench/refresh_segments_bench.sh EXE BASE_DB JOURNAL [WORK_DIR]
#     EXE:      talvonix-core to measure
#     BASE_DB:  an index built by EXE's kind over the journals the environment below names;
#               copied to WORK_DIR/talks.db, never written
#     JOURNAL:  a writable journal inside those roots
#     WORK_DIR: default /tmp/refresh-segments-bench
#   Environment (defaults in brackets):
#     BENCH_HOME [/tmp/refresh-segments-bench/home]  HOME of every run
#     BENCH_ROOTS []                                 TALKS_ROOTS of every run (';' between)
#     ROUNDS [12], LINES [3], RUNS [5]
#     QUERY [cache index timeout]
set -euo pipefail

EXE=$1
BASE=$2
JOURNAL=$3
WORK=${4:-/tmp/refresh-segments-bench}
HOME_DIR=${BENCH_HOME:-$WORK/home}
ROOTS=${BENCH_ROOTS:-}
ROUNDS=${ROUNDS:-12}
LINES=${LINES:-3}
RUNS=${RUNS:-5}
QUERY=${QUERY:-cache index timeout}

mkdir -p "$WORK" "$HOME_DIR"
DB=$WORK/talks.db
rm -f "$DB" "$DB"-*
cp "$BASE" "$DB"
# The journal as it was before the first run, put back at the start of each: the journal and
# the index stay in step after a run, so that other programs can query what it left.
KEPT=$JOURNAL.kept
[ -e "$KEPT" ] || cp -p "$JOURNAL" "$KEPT"
cp -p "$KEPT" "$JOURNAL"

run() {
  env -i HOME="$HOME_DIR" TALKS_ROOTS="$ROOTS" TALKS_CACHE="$DB" PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC "$EXE" "$@"
}

ms() {  # runs "$@" and prints its wall time in ms
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

segments() {
  sqlite3 -readonly "$DB" \
    "SELECT (SELECT count(DISTINCT segid) FROM words_idx) || ' ' || (SELECT count(DISTINCT segid) FROM words_terms_idx)"
}

# Appends LINES records to the journal: copies of its last line with new ids and a text of
# words made from the round, so that each round brings terms the index does not hold yet.
grow() {
  python3 - "$JOURNAL" "$1" "$LINES" <<'PY'
import json, sys, uuid
path, round_no, lines = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, encoding="utf-8") as f:
    last = json.loads(f.read().splitlines()[-1])
def word(n):
    s = ""
    for _ in range(6):
        s += "bcdfghjklmnpqrstvwxz"[n % 20]
        n //= 20
    return "qy" + s
with open(path, "a", encoding="utf-8") as f:
    for k in range(lines):
        rec = dict(last)
        rec["uuid"] = str(uuid.UUID(int=round_no * 1000 + k + 1))
        text = " ".join(word(round_no * 7919 + k * 104729 + j * 31) for j in range(20))
        rec["message"] = {"role": "user", "content": "refresh note " + text}
        rec["type"] = "user"
        f.write(json.dumps(rec, ensure_ascii=False) + "\n")
PY
  # The same times in every run, so that two runs leave the same journal behind.
  touch -d "@$((1700000000 + $1))" "$JOURNAL"
}

echo "round refresh_ms words_segments terms_segments"
echo "0 - $(segments)"
for round in $(seq 1 "$ROUNDS"); do
  grow "$round"
  echo "$round $(ms run index) $(segments)"
done
run find "$QUERY" >/dev/null  # warm
times=()
for _ in $(seq 1 "$RUNS"); do times+=("$(ms run find "$QUERY")"); done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "find \"$QUERY\" ms: $sorted(median $(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p"))"

# The peer: rg over the journals the runs read (the roots given, or HOME's own folders).
folders=()
if [[ -n $ROOTS ]]; then
  IFS=';' read -r -a folders <<<"$ROOTS"
else
  for folder in "$HOME_DIR/.claude/projects" "$HOME_DIR/.codex/sessions"; do
    [[ -d $folder ]] && folders+=("$folder")
  done
fi
patterns=()
for word in $QUERY; do patterns+=(-e "$word"); done
rg_run() { rg -F -i -c "${patterns[@]}" "${folders[@]}" || [[ $? -eq 1 ]]; }
ms rg_run >/dev/null  # warm
times=()
for _ in $(seq 1 "$RUNS"); do times+=("$(ms rg_run)"); done
sorted=$(printf '%s\n' "${times[@]}" | sort -n | tr '\n' ' ')
echo "rg -F -i -c ms: $sorted(median $(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((RUNS + 1) / 2))p"))"
