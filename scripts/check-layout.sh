#!/bin/sh
# Only src/platform talks to the OS directly: no other source folder may include
# the POSIX headers that would let it.
set -eu
cd "$(dirname "$0")/.."
bad=$(grep -rlE '#include <(unistd\.h|fcntl\.h|spawn\.h|sys/[a-z_]+\.h|dirent\.h|poll\.h|signal\.h)>' \
      src --include='*.cpp' --include='*.hpp' | grep -v '^src/platform/' || true)
if [ -n "$bad" ]; then
  echo "check-layout: OS headers outside src/platform:" >&2
  echo "$bad" >&2
  exit 1
fi
