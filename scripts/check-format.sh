#!/bin/sh
# Checks that every C++ file git knows is laid out as .clang-format says; exits 1 naming each
# file that is not. `sh scripts/check-format.sh --fix` formats them in place instead.
set -eu
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  # shellcheck disable=SC2086
  clang-format -i $files
  exit 0
fi
status=0
for file in $files; do
  if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "check-format: $file is not formatted (sh scripts/check-format.sh --fix)" >&2
    status=1
  fi
done
exit $status
