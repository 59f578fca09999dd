#!/bin/sh
# Signs a program folder with the test release key: writes FOLDER/RELEASE.json, which only a
# build with TALVONIX_TEST_RELEASE_KEY=ON trusts.
#
#   scripts/sign-test-release.sh FOLDER RELEASE [COMMIT]
#
# Builds nothing: it runs the sign_release tool of an existing test build, build/sign_release
# unless TALVONIX_BUILD names another build folder (relative to the project root or absolute).
# COMMIT defaults to "test". Exit code: the tool's (0 done, 2 wrong arguments, 1 failure).
set -eu
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: scripts/sign-test-release.sh FOLDER RELEASE [COMMIT]" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVONIX_BUILD:-build}
case $build in
  /*) ;;
  *) build=$root/$build ;;
esac
tool=$build/sign_release
if [ ! -x "$tool" ]; then
  echo "sign-test-release: $tool is missing; configure a build with -DTALVONIX_TEST_RELEASE_KEY=ON and build sign_release" >&2
  exit 1
fi
exec "$tool" "$1" "$2" "${3:-test}" "$root/tests/core/release/data/test-release-key.b64" test-release-1
