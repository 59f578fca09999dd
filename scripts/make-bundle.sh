#!/bin/sh
# Assembles a signed program folder from a build, in either form the installer takes:
#
#   scripts/make-bundle.sh free|hybrid OUT KEY_FILE KEY_ID
#
#   free:    OUT/talvonix-core, the bundle marker OUT/talvonix-bundle.json (owner
#            "talvonix-standalone", format 1, entry "talvonix-core", edition "free",
#            release = what `talvonix-core --version` prints) and OUT/RELEASE.json;
#            `OUT/talvonix-core install` installs it.
#   hybrid:  OUT/talvonix-vuziru, OUT/BUILD-MANIFEST.json (the SHA-256 of the executable),
#            the package metadata OUT/CANDIDATE.json (architecture "vuziru", platform
#            "linux-x86_64", edition "free", the release), which `update check` reads, and
#            OUT/RELEASE.json; `OUT/talvonix-vuziru install` installs it.
#
# The hybrid form also gets the texts for the person and the assistant who unpack the folder,
# written by the build's package_texts from the guide the program holds: OUT/README.txt (the
# guide in Russian and English), OUT/INSTALL-AI.md (what an assistant asked to install it does)
# and OUT/START-HERE.md (a note that sends the reader to INSTALL-AI.md). They are signed with the
# rest, so they are copied with the program and `verify` of the installed copy answers intact.
# The guide tells of the hybrid's commands (connect, the maps, the reports), so the free form
# gets none of them.
#
# RELEASE.json is signed with the Ed25519 seed in KEY_FILE under KEY_ID; only a build that
# trusts that key takes the folder as official. OUT must not exist yet. The build is build/
# unless TALVONIX_BUILD names another build folder (relative to the project root or absolute);
# it must have the executable and sign_release built, and package_texts for the hybrid form. The signed list names the
# commit TALVONIX_COMMIT, by default "local".
# Exit code: 0 done, 2 wrong arguments, 1 failure.
set -eu
if [ $# -ne 4 ] || { [ "$1" != free ] && [ "$1" != hybrid ]; }; then
  echo "usage: scripts/make-bundle.sh free|hybrid OUT KEY_FILE KEY_ID" >&2
  exit 2
fi
form=$1
out=$2
key_file=$3
key_id=$4
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TALVONIX_BUILD:-build}
case $build in
  /*) ;;
  *) build=$root/$build ;;
esac
if [ "$form" = free ]; then program=talvonix-core; else program=talvonix-vuziru; fi
tools="$program sign_release"
if [ "$form" = hybrid ]; then tools="$tools package_texts"; fi
for tool in $tools; do
  if [ ! -x "$build/$tool" ]; then
    echo "make-bundle: $build/$tool is missing; build it first" >&2
    exit 1
  fi
done
if [ -e "$out" ] || [ -L "$out" ]; then
  echo "make-bundle: $out exists already" >&2
  exit 1
fi
# "talvonix X.Y.Z" from the free entry, "Talvonix X.Y.Z-hybrid (compiled)" from the hybrid: each
# edition's release number as CMakeLists.txt sets it.
answer=$("$build/$program" --version)
release=${answer#[Tt]alvonix }
release=${release%%-hybrid*}
case $release in
  "" | *[!0-9.]*)
    echo "make-bundle: unexpected version answer: $answer" >&2
    exit 1
    ;;
esac
mkdir -p -- "$out"
cp -p -- "$build/$program" "$out/$program"
if [ "$form" = free ]; then
  printf '{"owner": "talvonix-standalone", "format": 1, "entry": "talvonix-core", "edition": "free", "release": "%s"}\n' \
    "$release" >"$out/talvonix-bundle.json"
else
  digest=$(sha256sum -- "$out/$program")
  printf '{"%s": "%s"}\n' "$program" "${digest%% *}" >"$out/BUILD-MANIFEST.json"
  # The hybrid program tells its release, edition and platform to the update check from
  # this file; without it every check failed.
  printf '{"architecture": "vuziru", "platform": "linux-x86_64", "edition": "free", "release": "%s"}\n' \
    "$release" >"$out/CANDIDATE.json"
  "$build/package_texts" "$out"
fi
exec "$build/sign_release" "$out" "$release" "${TALVONIX_COMMIT:-local}" "$key_file" "$key_id"
