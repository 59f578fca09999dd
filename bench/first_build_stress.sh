#!/bin/bash
# A first `index` of a large archive while hooks run: ROUNDS times, a data folder of its own
# with no index yet, BUILDERS runs of `talvonix-core index` started at once (a person's two
# terminals; one builds, the others wait for it or find it busy), and HOOKS loops that each answer a question
# (`recall`) and a chat start (`start`) of Claude Code over and over until the build ends.
# The hooks read the index while it is made, and their own indexing starters may start
# background builds of the same index. The figure is how many first builds failed, with the
# text each failure printed; the target is none. The archive (corpus_gen) is kept in
# CACHE_DIR, so a second run only stresses.
#
#   bench/first_build_stress.sh [BUILD_DIR] [CACHE_DIR]
#     BUILD_DIR: a Release build with -DTALVONIX_BENCH=ON (default: build/rel)
#     CACHE_DIR: where the archive is kept (default: /tmp/talvonix-first-build-stress)
#   Environment (defaults in brackets): MB [400], JOURNALS [300], ROUNDS [30], HOOKS [4], BUILDERS [1],
#     GEN [BUILD_DIR/bench/corpus_gen] (a sanitizer build has none: take a Release one's)
set -euo pipefail

BUILD=${1:-build/rel}
CACHE=${2:-/tmp/talvonix-first-build-stress}
MB=${MB:-400}
JOURNALS=${JOURNALS:-300}
ROUNDS=${ROUNDS:-30}
HOOKS=${HOOKS:-4}
BUILDERS=${BUILDERS:-1}
EXE=$(realpath "$BUILD/talvonix-core")
GEN=${GEN:-$(realpath "$BUILD/bench/corpus_gen")}

for tool in "$EXE" "$GEN"; do
  [[ -x $tool ]] || { echo "first_build_stress: $tool is missing (build $BUILD with -DTALVONIX_BENCH=ON)" >&2; exit 2; }
done
mkdir -p "$CACHE"
DIR=$(realpath "$CACHE")
made_with="corpus_gen $MB MB $JOURNALS journals"
if [[ ! -f $DIR/made || $(cat "$DIR/made") != "$made_with" ]]; then
  rm -rf "${DIR:?}/home" "${DIR:?}/made"
  "$GEN" "$DIR/home" $((MB * 1048576)) "$JOURNALS" 1 >/dev/null
  echo "$made_with" >"$DIR/made"
fi
SCRATCH=$DIR/scratch
rm -rf "$SCRATCH"
mkdir -p "$SCRATCH"

# A chat of the archive for the events to name.
chat=$(find "$DIR/home/.claude/projects" -name '*.jsonl' -print -quit)
cwd=/w/stress
event() {  # event KIND ID
  if [[ $1 == recall ]]; then
    printf '{"session_id": "%s", "transcript_path": "%s", "cwd": "%s", "hook_event_name": "UserPromptSubmit", "prompt": "why does the cache index refresh fail with a timeout error"}' "$2" "$chat" "$cwd"
  else
    printf '{"session_id": "%s", "transcript_path": "%s", "cwd": "%s", "hook_event_name": "SessionStart", "source": "startup"}' "$2" "$chat" "$cwd"
  fi
}

# hooks ROUND N: answers hook events until the file $SCRATCH/done-ROUND appears; a hook that
# fails is noted in $SCRATCH/hook-failures.
hooks() {
  local round=$1 n=$2 i=0 kind status
  while [[ ! -e $SCRATCH/done-$round ]]; do
    for kind in recall start; do
      status=0
      event "$kind" "s-$round-$n-$i" | env -i HOME="$DIR/home" TALVONIX_CONFIG="$SCRATCH/config-$round.json" \
        PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC "$EXE" "$kind" --assistant claude >/dev/null 2>"$SCRATCH/hook-err-$round-$n" ||
        status=$?
      if [[ $status -ne 0 || -s $SCRATCH/hook-err-$round-$n ]]; then
        echo "round $round: $kind hook exit $status: $(head -c 300 "$SCRATCH/hook-err-$round-$n")" >>"$SCRATCH/hook-failures"
      fi
    done
    i=$((i + 1))
  done
}

failed=0
for (( round = 1; round <= ROUNDS; round++ )); do
  data=$SCRATCH/data-$round
  printf '{"version": 1, "data_dir": "%s"}\n' "$data" >"$SCRATCH/config-$round.json"
  builders=()
  for (( b = 0; b < BUILDERS; b++ )); do
    env -i HOME="$DIR/home" TALVONIX_CONFIG="$SCRATCH/config-$round.json" PATH=/usr/bin:/bin LANG=C.UTF-8 TZ=UTC \
      "$EXE" index >"$SCRATCH/index-out-$b" 2>"$SCRATCH/index-err-$b" &
    builders+=($!)
  done
  pids=()
  for (( n = 0; n < HOOKS; n++ )); do
    hooks "$round" "$n" &
    pids+=($!)
  done
  statuses=()
  for builder in "${builders[@]}"; do
    status=0
    wait "$builder" || status=$?
    statuses+=("$status")
  done
  touch "$SCRATCH/done-$round"
  wait "${pids[@]}"
  for (( b = 0; b < BUILDERS; b++ )); do
    if [[ ${statuses[$b]} -ne 0 ]]; then
      failed=$((failed + 1))
      echo "round $round: index $b exit ${statuses[$b]}: $(tr '\n' ' ' <"$SCRATCH/index-err-$b" | head -c 500)"
    fi
  done
  # The hooks' own background builds of this round end on their own; give them a moment and
  # keep nothing of the round but its failures.
  sleep 1
  rm -rf "$data"
done
echo "first builds: $ROUNDS rounds of $BUILDERS, failed: $failed (target: 0)  $(awk -v f="$failed" 'BEGIN { print (f == 0 ? "met" : "NOT met") }')"
touch "$SCRATCH/hook-failures"
echo "hook failures: $(wc -l <"$SCRATCH/hook-failures")"
head -5 "$SCRATCH/hook-failures"
