#!/bin/sh
# Assembles a native bundle folder of the free edition from a test build, signed with the test
# release key, for the tests and for trying the program by hand:
#
#   scripts/make-test-bundle.sh OUT
#
# What OUT holds: scripts/make-bundle.sh (the form "free"). The build is build/ unless
# TALVONIX_BUILD names another build folder; it must be configured with
# -DTALVONIX_TEST_RELEASE_KEY=ON and have talvonix-core, sign_release and package_texts built.
# Only a build that trusts the test key takes the result as an official bundle.
# Exit code: 0 done, 2 wrong arguments, 1 failure.
set -eu
if [ $# -ne 1 ]; then
  echo "usage: scripts/make-test-bundle.sh OUT" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
TALVONIX_COMMIT=test exec sh "$root/scripts/make-bundle.sh" free "$1" "$root/tests/core/release/data/test-release-key.b64" \
  test-release-1
