#!/bin/sh
# Checks the layering of src/: which folder may include which, that a file's namespace is its
# folder's path, and that only src/platform talks to the OS directly. Run by scripts/test.sh;
# exits 1 naming each wrong include or namespace.
set -eu
cd "$(dirname "$0")/.."

# The layers, lowest first. A folder may include its own headers and those of the layers
# above its line; folders on one line may not include each other. base and platform lie below
# everything; the rooms of core come in this order and none of them reaches maps, account or
# vuziru; the rooms of maps and of account lie beside each other and neither reaches the
# other; the rooms of vuziru lie above both: the usage reporter and the connected client
# beside each other, the hybrid setup above the reporter (it tells the person about the
# reports once), the report command above the setup (its screen reads the installation), and
# the launcher with its command table over them all.
LAYERS='
base
platform
core/store core/net core/bundle core/stamps
core/config
core/talks core/connect
core/hook
core/search core/release
core/hint core/backup
core/start
core/setup
core/update core/report
core/cli
maps/mapfile account/cipher
maps/trigrams maps/review account/connection
maps/hints
vuziru/state vuziru/places
vuziru/usage vuziru/linked
vuziru/setup
vuziru/reports
vuziru/client
main
'

status=0

# The folder (layer name) of a path below src/: <folder>/<room> for the folders split into
# rooms (core, maps, account, vuziru), else the top folder.
room_of() {
  case "$1" in
    core/*/* | maps/*/* | account/*/* | vuziru/*/*) echo "$1" | cut -d/ -f1-2 ;;
    */*) echo "$1" | cut -d/ -f1 ;;
    *) echo "" ;;
  esac
}

# The layer number of a folder, or nothing for a folder the table does not know.
layer_of() {
  echo "$LAYERS" | awk -v room="$1" 'NF { n++; for (i = 1; i <= NF; i++) if ($i == room) { print n; exit } }'
}

for file in $(find src -name '*.cpp' -o -name '*.hpp' | sort); do
  rel=${file#src/}
  room=$(room_of "$rel")
  own=$(layer_of "$room")
  if [ -z "$own" ]; then
    echo "check-layout: $file lies in a folder the layer table does not name ($room)" >&2
    status=1
    continue
  fi
  for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file"); do
    target=$(room_of "$inc")
    [ -n "$target" ] || continue
    [ "$target" = "$room" ] && continue
    theirs=$(layer_of "$target")
    if [ -z "$theirs" ] || [ "$theirs" -ge "$own" ]; then
      echo "check-layout: $file includes \"$inc\": $room may not reach $target" >&2
      status=1
    fi
  done
done

# A file's namespace is its folder's path: src/<folder>/ opens <folder> (or <folder>::x), a
# room src/<folder>/<room>/ opens <folder>::<room> (or <folder>::<room>::x), so a name read
# anywhere tells where its file lies. Checked: every named namespace a file opens at the start of a line (aliases
# and anonymous namespaces aside). A file that opens none must declare nothing (an umbrella
# header); src/main holds the executables' mains, which need no namespace.
for file in $(find src -name '*.cpp' -o -name '*.hpp' | sort); do
  rel=${file#src/}
  folder=$(room_of "$rel")
  expected=$(echo "$folder" | sed 's|/|::|g')
  found=$(sed -n 's/^namespace \([A-Za-z_][A-Za-z_0-9:]*\) *{.*/\1/p' "$file" |
          awk -v want="$expected" 'index($0, want "::") != 1 && $0 != want { print; exit }')
  if [ -n "$found" ]; then
    echo "check-layout: $file opens namespace $found, expected $expected" >&2
    status=1
  elif [ "$folder" != main ] && ! grep -q '^namespace [A-Za-z_][A-Za-z_0-9:]* *{' "$file" &&
       grep -vqE '^[[:space:]]*(#|//|$)' "$file"; then
    echo "check-layout: $file opens no namespace, expected $expected" >&2
    status=1
  fi
done

# Only src/platform talks to the OS directly: no other source folder may include the POSIX
# headers that would let it.
bad=$(grep -rlE '#include <(unistd\.h|fcntl\.h|spawn\.h|sys/[a-z_]+\.h|dirent\.h|poll\.h|signal\.h)>' \
      src --include='*.cpp' --include='*.hpp' | grep -v '^src/platform/' || true)
if [ -n "$bad" ]; then
  echo "check-layout: OS headers outside src/platform:" >&2
  echo "$bad" >&2
  status=1
fi
exit $status
