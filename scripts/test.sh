#!/bin/sh
# Installs what is missing, builds with AddressSanitizer and UBSan and the fault points of the
# crash tests, and runs every test; then builds what ships (Release, with the benchmarks, which
# only compile here) and runs the end-to-end tests on it, since its SQLite I/O path has no fault
# points. Run as root, the tests run as an unprivileged user the script makes, so the cases
# about files that may not be read or written run instead of skipping (scripts/test-user.sh).
set -eu
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVONIX_SANITIZE=ON -DTALVONIX_FAULTS=ON \
  -DTALVONIX_TEST_RELEASE_KEY=ON >/dev/null
cmake --build build/test
cmake -S . -B build/test-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALVONIX_BENCH=ON \
  -DTALVONIX_TEST_RELEASE_KEY=ON >/dev/null
cmake --build build/test-release
sh scripts/check-layout.sh
sh scripts/check-format.sh

# A sanitizer finding aborts the test process, so ctest counts it as a failure.
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
. scripts/test-user.sh
runner=$(test_user "$PWD")
if [ -n "$runner" ]; then
  # ctest writes its logs into the build folder; the tests read the sources and fixtures.
  chown -R "$TESTER:" build/test build/test-release
  tester_home=$(mktemp -d)
  chown "$TESTER:" "$tester_home"
  trap 'rm -rf "$tester_home"' EXIT
fi
run_ctest() {
  folder=$1
  shift
  if [ -n "$runner" ]; then
    (cd "$folder" && runuser -u "$TESTER" -- env HOME="$tester_home" ASAN_OPTIONS="$ASAN_OPTIONS" \
      UBSAN_OPTIONS="$UBSAN_OPTIONS" ctest --output-on-failure -j "$jobs" "$@")
  else
    (cd "$folder" && ctest --output-on-failure -j "$jobs" "$@")
  fi
}
run_ctest build/test "$@"
run_ctest build/test-release -L '^e2e$' "$@"
# The bridge's refusal of another local user needs a bridge run by root and a request sent as
# $TESTER, so the passes above skip it: here root runs it in both builds, and a skip fails.
if [ -n "$runner" ]; then
  root_test=EditorBridgeServe.RefusesAnotherLocalUser
  for folder in build/test build/test-release; do
    log=$(cd "$folder" && ctest --output-on-failure --no-tests=error -R "^$root_test\$" 2>&1) ||
      { printf '%s\n' "$log"; exit 1; }
    printf '%s\n' "$log"
    case $log in
    *Skipped*) echo "$root_test skipped as root in $folder" >&2; exit 1 ;;
    esac
  done
fi
# A short fuzz pass over every reader of outside bytes: a parser that crashes, or breaks a
# property its harness checks, fails the run (skipped with a message where clang is missing).
sh scripts/fuzz.sh
