#!/bin/sh
# Installs what is missing, builds with AddressSanitizer and UBSan and the fault points of the
# crash tests, and runs every test.
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVONIX_SANITIZE=ON -DTALVONIX_FAULTS=ON >/dev/null
cmake --build build/test
# A sanitizer finding aborts the test process, so ctest counts it as a failure.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
sh scripts/check-layout.sh
(cd build/test && ctest --output-on-failure -j "$(nproc)" "$@")
# A short fuzz pass over every reader of outside bytes: a parser that crashes, or breaks a
# property its harness checks, fails the run (skipped with a message where clang is missing).
sh scripts/fuzz.sh
