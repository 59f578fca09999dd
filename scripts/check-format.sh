#!/bin/sh
# Checks that every C++ file git knows is laid out as .clang-format says; exits 1 naming each
# file that is not. `sh scripts/check-format.sh --fix` formats them in place instead.
set -eu
cd "$(dirname "$0")/.."
# One major version of the formatter, since another lays some lines out otherwise: 14, which
# scripts/install-deps.sh installs.
format=clang-format-14
if ! command -v "$format" >/dev/null 2>&1; then
  echo "check-format: $format is missing (sh scripts/install-deps.sh installs it)" >&2
  exit 1
fi
files=$(git ls-files '*.cpp' '*.hpp')
if [ "${1:-}" = "--fix" ]; then
  # shellcheck disable=SC2086
  "$format" -i $files
  exit 0
fi
status=0
for file in $files; do
  if ! "$format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    echo "check-format: $file is not formatted (sh scripts/check-format.sh --fix)" >&2
    status=1
  fi
done
exit $status
