#!/bin/sh
# Builds the optimised executables into build/release.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVONIX_TESTS=OFF -DTALVONIX_TEST_RELEASE_KEY=OFF >/dev/null
cmake --build build/release
