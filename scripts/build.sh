#!/bin/sh
# Builds the optimised executables into build/release and signs what it built with the key of
# this build, so that the program can be installed:
#
#   build/release/free/talvonix-core install      the free edition
#   build/release/hybrid/talvonix-vuziru install  the hybrid build
#
# Beside the hybrid program lie README.txt (its guide), INSTALL-AI.md (for an assistant asked to
# install it) and START-HERE.md, signed with it (scripts/make-bundle.sh).
#
# The key is made on the first run: its private half stays in build/release/local-release-key.b64
# (mode 0600), its public half is built into the program as the key "local-release-1". A
# program built here trusts that key beside the built-in release key, and no other program does.
set -eu
cd "$(dirname "$0")/.."
out=build/release
key=$out/local-release-key.b64
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVONIX_TESTS=OFF -DTALVONIX_TEST_RELEASE_KEY=OFF >/dev/null
cmake --build "$out" --target sign_release
if [ ! -e "$key" ]; then
  "$out/sign_release" --new-key "$key"
fi
cmake -S . -B "$out" -DTALVONIX_LOCAL_RELEASE_KEY="$("$out/sign_release" --public "$key")" >/dev/null
cmake --build "$out"
commit=$(git rev-parse --short HEAD 2>/dev/null || echo local)
for form in free hybrid; do
  rm -rf -- "${out:?}/$form"
  TALVONIX_BUILD=$out TALVONIX_COMMIT=$commit sh scripts/make-bundle.sh "$form" "$out/$form" "$key" local-release-1
done
