#!/bin/sh
# Checks the layering of src/: which folder may include which (in both include forms), that a
# file's namespace is its folder's path and that a namespace of its own one level below is named
# for its file, and that only src/platform talks to the OS directly. Run by scripts/test.sh and
# by ctest (tests/layout_check_test.sh); exits 1 naming each wrong include or namespace.
set -eu
cd "$(dirname "$0")/.."

# The layers, lowest first. A folder may include its own headers and those of the layers
# above its line; folders on one line may not include each other. base and platform lie below
# everything; the rooms of core come in this order and none of them reaches maps, account or
# vuziru; the rooms of maps and of account lie beside each other and neither reaches the
# other; the rooms of vuziru lie above both: the connected map client over its local state,
# the usage reporter and the tools of a linked profile beside each other above it, the hybrid
# setup above the reporter (it tells the person about the reports once), the report command
# above the setup (its screen reads the installation), and the launcher with its command table
# over them all.
LAYERS='
base
platform
core/store core/net core/bundle core/stamps
core/config
core/talks core/connect
core/hook
core/search core/release
core/index
core/hint core/backup
core/recall
core/start
core/setup
core/update core/report
core/cli
maps/mapfile account/cipher
maps/trigrams maps/review account/connection
maps/hints
vuziru/state vuziru/places
vuziru/mapclient
vuziru/usage vuziru/linked
vuziru/setup
vuziru/reports
vuziru/launcher
main
'

# One pass of awk over every source file, whose list it reads on standard input (one process:
# a shell loop per include took half a minute).
#
# Includes, in both forms: the compiler finds a header of src/ written with angle brackets
# just as well, so `#include <core/hint/answer.hpp>` is read like the quoted form; angle
# includes of any other top folder are the system's and the libraries' headers. The folder of
# a path below src/ is <folder>/<room> for the folders split into rooms (core, maps, account,
# vuziru), else the top folder; a file may include its own folder's headers and those of the
# lines above its own.
#
# Namespaces: a file's namespace is its folder's path: src/<folder>/ opens <folder> (or
# <folder>::x), a room src/<folder>/<room>/ opens <folder>::<room> (or <folder>::<room>::x), so
# a name read anywhere tells where its file lies; the x of a module with a namespace of its own
# is its file's name or the start of it up to an underscore (core::store::sqlite in
# sqlite_db.hpp). Checked: every named namespace a file opens at the start
# of a line (aliases and anonymous namespaces aside). A file that opens none must declare
# nothing (an umbrella header); src/main holds the executables' mains, which need no namespace.
status=0
find src -name '*.cpp' -o -name '*.hpp' | sort |
  LAYERS="$LAYERS" awk '
    function room_of(path,   n, part) {
      n = split(path, part, "/")
      if (n >= 3 && (part[1] == "core" || part[1] == "maps" || part[1] == "account" || part[1] == "vuziru"))
        return part[1] "/" part[2]
      return n >= 2 ? part[1] : ""
    }
    function fail(text) {
      print "check-layout: " text > "/dev/stderr"
      failed = 1
    }
    BEGIN {
      count = split(ENVIRON["LAYERS"], lines, "\n")
      n = 0
      for (i = 1; i <= count; i++) {
        words = split(lines[i], word, " ")
        if (words == 0) continue
        n++
        for (j = 1; j <= words; j++) layer[word[j]] = n
      }
      count = split("base platform core maps account vuziru main", word, " ")
      for (i = 1; i <= count; i++) own_top[word[i]] = 1
    }
    {
      file = $0
      rel = substr(file, 5)  # below src/
      folder = room_of(rel)
      own = (folder in layer) ? layer[folder] : ""
      if (own == "") fail(file " lies in a folder the layer table does not name (" folder ")")
      expected = folder
      gsub("/", "::", expected)
      stem = file
      sub(/.*\//, "", stem)
      sub(/\.[^.]*$/, "", stem)
      has_namespace = 0
      has_code = 0
      split("", told)
      while ((getline line < file) > 0) {
        if (line !~ /^[ \t]*(#|\/\/|$)/) has_code = 1
        if (own != "" && line ~ /^[ \t]*#[ \t]*include[ \t]*["<]/) {
          inc = line
          sub(/^[ \t]*#[ \t]*include[ \t]*/, "", inc)
          opening = substr(inc, 1, 1)
          closing = opening == "<" ? ">" : "\""
          inc = substr(inc, 2)
          end = index(inc, closing)
          path = substr(inc, 1, end - 1)
          top = path
          sub(/\/.*/, "", top)
          if (end > 0 && (opening == "\"" || (top in own_top))) {
            target = room_of(path)
            theirs = (target in layer) ? layer[target] : ""
            if (target != "" && target != folder && (theirs == "" || theirs >= own))
              fail(file " includes " opening path closing ": " folder " may not reach " target)
          }
        }
        if (line ~ /^namespace [A-Za-z_][A-Za-z_0-9:]* *\{/) {
          has_namespace = 1
          ns = substr(line, 11)
          match(ns, /^[A-Za-z_][A-Za-z_0-9:]*/)
          ns = substr(ns, 1, RLENGTH)
          if (ns in told) continue
          told[ns] = 1
          if (ns == expected) continue
          if (index(ns, expected "::") != 1) {
            fail(file " opens namespace " ns ", expected " expected)
            continue
          }
          below = substr(ns, length(expected) + 3)
          sub(/::.*/, "", below)
          if (below == stem || index(stem, below "_") == 1) continue
          fail(file " opens namespace " expected "::" below ", which is not named for the file (" stem ")")
        }
      }
      close(file)
      if (folder != "main" && !has_namespace && has_code) fail(file " opens no namespace, expected " expected)
    }
    END { exit failed }
  ' || status=1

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
