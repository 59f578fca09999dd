#!/bin/bash
# Peak resident memory of reading one large maps.html: maps_probe's `cards` (the card index,
# which reads the file under its size limit and parses its Fact Map and, for named cards, its
# Plan Map) over files of exactly SIZE_MB MiB whose Fact Map root holds one `children` array of
# a single tiny value repeated, one file per value kind. Each line gives the file size, the
# peak from /usr/bin/time and their ratio, and the wall time of the call; the tree of such a
# document cannot cost less than 16 bytes a value, eight times a two-byte "0,".
#
#   bench/maps_peak.sh [BUILD_DIR] [SCRATCH_DIR]
#     BUILD_DIR: a Release build with -DTALVONIX_BENCH=ON (default: build/rel), for
#                tests/maps_probe
#     SCRATCH_DIR: where the generated files go (default: /tmp/talvonix-maps-peak)
#   Environment (defaults in brackets):
#     SIZE_MB [32]                           the file size, in MiB (the readers' limit is 32)
#     KINDS [zeros objects arrays strings records]   the repeated value
set -euo pipefail

BUILD=${1:-build/rel}
SCRATCH=${2:-/tmp/talvonix-maps-peak}
SIZE_MB=${SIZE_MB:-32}
read -r -a KINDS <<<"${KINDS:-zeros objects arrays strings records}"
EXE=$(realpath "$BUILD/tests/maps_probe")
TIME=/usr/bin/time

for tool in "$EXE" "$TIME" "$(command -v python3 || true)"; do
  [[ -n $tool && -x $tool ]] || { echo "maps_peak: ${tool:-python3} is missing" >&2; exit 2; }
done
mkdir -p "$SCRATCH"

# The maps file of `kind`, SIZE_MB MiB to the byte (blanks fill what the repetition leaves).
generate() {
  python3 - "$1" "$2" "$SIZE_MB" <<'EOF'
import sys
kind, path, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
item = {"zeros": "0", "objects": "{}", "arrays": "[]", "strings": '"a"', "records": '{"id":"F1"}'}[kind]
size = size_mb * 1024 * 1024
head = '/*FACT-MAP-DATA-START*/{"name": "Root", "children": ['
tail = ']}/*FACT-MAP-DATA-END*//*PLAN-MAP-DATA-START*/{"id": "P1", "name": "x"}/*PLAN-MAP-DATA-END*/'
count = (size - len(head) - len(tail)) // (len(item) + 1)
text = head + ",".join([item] * count) + tail
with open(path, "w") as out:
    out.write(text + " " * (size - len(text)))
EOF
}

printf '%-8s %10s %10s %7s %8s\n' kind "file MB" "peak MB" ratio seconds
for kind in "${KINDS[@]}"; do
  file=$SCRATCH/$kind.html
  generate "$kind" "$file"
  "$TIME" -f '%M %e' -o "$SCRATCH/time" "$EXE" cards "$file" F1 >"$SCRATCH/out" 2>"$SCRATCH/err" || {
    echo "maps_peak: cards over $kind failed:" >&2
    cat "$SCRATCH/err" >&2
    exit 1
  }
  grep -q '"status": "ok"' "$SCRATCH/out" || { echo "maps_peak: $kind was not read: $(cat "$SCRATCH/out")" >&2; exit 1; }
  read -r peak_kb seconds <"$SCRATCH/time"
  bytes=$(stat -c %s "$file")
  awk -v k="$kind" -v b="$bytes" -v p="$peak_kb" -v s="$seconds" \
    'BEGIN { printf "%-8s %10.1f %10.1f %6.1fx %8.2f\n", k, b / 1048576, p / 1024, p * 1024 / b, s }'
done
rm -rf "$SCRATCH"
