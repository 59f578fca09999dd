#!/bin/sh
# Assembles a native bundle folder from a test build, for the tests and for trying the program
# by hand:
#
#   scripts/make-test-bundle.sh OUT
#
#   OUT/talvonix-core         the core executable, copied from the build
#   OUT/talvonix-bundle.json  the bundle marker: owner "talvonix-standalone", format 1, entry
#                             "talvonix-core", edition "free" (without it the install takes the
#                             bundle for the edition with the maps), release = what
#                             `talvonix-core --version` prints
#   OUT/RELEASE.json          the signed list of files, signed with the test release key
#
# OUT must not exist yet. The build is build/ unless TALVONIX_BUILD names another build folder
# (relative to the project root or absolute); it must be configured with
# -DTALVONIX_TEST_RELEASE_KEY=ON and have talvonix-core and sign_release built. Only a build
# that trusts the test key takes the result as an official bundle.
# Exit code: 0 done, 2 wrong arguments, 1 failure.
set -eu
if [ $# -ne 1 ]; then
  echo "usage: scripts/make-test-bundle.sh OUT" >&2
  exit 2
fi
out=$1
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVONIX_BUILD:-build}
case $build in
  /*) ;;
  *) build=$root/$build ;;
esac
core=$build/talvonix-core
if [ ! -x "$core" ]; then
  echo "make-test-bundle: $core is missing; build talvonix-core first" >&2
  exit 1
fi
if [ -e "$out" ] || [ -L "$out" ]; then
  echo "make-test-bundle: $out exists already" >&2
  exit 1
fi
answer=$("$core" --version)
release=${answer#talvonix }
case $release in
  "" | *[!0-9.]*)
    echo "make-test-bundle: unexpected version answer: $answer" >&2
    exit 1
    ;;
esac
mkdir -p -- "$out"
cp -p -- "$core" "$out/talvonix-core"
printf '{"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", "edition": "free", "release": "%s"}\n' \
  "$release" >"$out/talvonix-bundle.json"
TALVONIX_BUILD=$build sh "$root/scripts/sign-test-release.sh" "$out" "$release"
