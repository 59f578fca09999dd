#!/bin/sh
# The layout check against a table of wrong edits: each is made on a fresh copy of src/ and
# scripts/, and the check must exit 1 naming the file the edit broke; on the unchanged copy it
# must exit 0. Usage: layout_check_test.sh SOURCE_DIR
set -u
source_dir=${1:?usage: layout_check_test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A fresh copy of the tree in $work/tree.
fresh_copy() {
  rm -rf "$work/tree"
  mkdir "$work/tree"
  cp -R "$source_dir/src" "$source_dir/scripts" "$work/tree/"
}

# Runs the check on the copy and expects exit code $1 and, for 1, the file $2 named in a line
# that also holds the text $3.
expect() {
  (cd "$work/tree" && sh scripts/check-layout.sh) >"$work/out" 2>&1
  code=$?
  if [ "$code" -ne "$1" ]; then
    echo "FAIL ($case): exit $code, expected $1" >&2
    sed 's/^/  /' "$work/out" >&2
    failures=$((failures + 1))
  elif [ "$1" -ne 0 ] && ! grep -F "$2" "$work/out" | grep -qF "$3"; then
    echo "FAIL ($case): no line names $2 with \"$3\"" >&2
    sed 's/^/  /' "$work/out" >&2
    failures=$((failures + 1))
  else
    echo "ok ($case)"
  fi
}

case="unchanged tree"
fresh_copy
expect 0

# The table: a name, the file below src/ the edit appends to (made when missing), the line it
# appends, and the text the check's message must hold. The file has to exist in the tree for
# the appending edits, so each names a file the tree keeps.
while IFS='|' read -r case file line message; do
  [ -n "$case" ] || continue
  fresh_copy
  if [ ! -e "$work/tree/src/$file" ] && [ "${file#*new_}" = "$file" ]; then
    echo "FAIL ($case): src/$file is no longer in the tree; pick another file for this case" >&2
    failures=$((failures + 1))
    continue
  fi
  printf '%s\n' "$line" | sed 's/\\n/\n/g' >>"$work/tree/src/$file"
  expect 1 "src/$file" "$message"
done <<'EOF'
wrong-way quoted include|core/hook/deadline.cpp|#include "core/hint/answer.hpp"|may not reach core/hint
wrong-way angle include|core/hook/deadline.cpp|#include <core/hint/answer.hpp>|may not reach core/hint
angle include of a room beside its own|maps/review/review_digest_page.cpp|#include <maps/trigrams/trigram_views.hpp>|may not reach maps/trigrams
base reaching platform|base/json.hpp|#include <platform/files.hpp>|may not reach platform
include of a folder the table does not name|core/config/config.cpp|#include "core/nowhere/thing.hpp"|may not reach core/nowhere
wrong first-level namespace|core/config/output.cpp|namespace core::hint {\n}  // namespace core::hint|expected core::config
made-up second-level namespace|core/config/config.cpp|namespace core::config::not_this_file {\n}  // namespace core::config::not_this_file|not_this_file
former other name in a new file|vuziru/setup/new_module.hpp|namespace vuziru::setup::setup_client {\n}  // namespace vuziru::setup::setup_client|setup_client
name once let through, in a file it used to cover|vuziru/setup/setup_places.hpp|namespace vuziru::setup::setup_client {\n}  // namespace vuziru::setup::setup_client|setup_client
second-level name that only starts like the file|core/store/sqlite_db.hpp|namespace core::store::sql {\n}  // namespace core::store::sql|core::store::sql
declarations without a namespace|core/config/new_loose.hpp|int loose();|opens no namespace
OS header outside platform|core/config/config.cpp|#include <unistd.h>|
OS header under sys/ outside platform|base/regex.hpp|#include <sys/stat.h>|
EOF

# The OS header check names the files on lines of their own.
[ "$failures" -eq 0 ] || exit 1
echo "all cases caught"
