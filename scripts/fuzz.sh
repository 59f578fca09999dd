#!/bin/sh
# Builds the libFuzzer harnesses (fuzz/*_fuzz.cpp) with clang into build/fuzz and runs each
# for a fixed number of executions, seeded from the folders its "// seeds:" line names.
#
#   scripts/fuzz.sh                  the short pass CI runs (each harness's "// short-runs:")
#   scripts/fuzz.sh --long           10^7 executions per harness, for the team to run by hand
#   options: --runs N (executions per harness), --time S (seconds per harness instead),
#            --jobs J (processes per harness, sharing its corpus), --no-build (use the
#            harnesses already built), then harness names (json_value, ...; default: all).
#
# All selected harnesses run at once. New inputs collect in build/fuzz/corpus/<name>, so a
# later run starts where this one stopped; the seed folders are only read. A finding is
# written to build/fuzz/findings/ and makes the script fail. Without clang++ the pass is
# skipped with a message, so a machine without clang still builds and tests the rest. A seed
# folder inside the repository that a harness names and that is missing fails the script.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)

mode=short
runs=""
seconds=""
jobs=1
build_first=yes
while [ $# -gt 0 ]; do
  case "$1" in
    --long) mode=long ;;
    --runs) runs="$2"; shift ;;
    --time) seconds="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --no-build) build_first=no ;;
    --help|-h) sed -n '2,15p' "$0"; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done

if [ $# -gt 0 ]; then
  names="$*"
else
  names=$(for f in fuzz/*_fuzz.cpp; do basename "$f" _fuzz.cpp; done)
fi

# A harness's own comment line "// key: value" (seeds, options, short-runs).
meta() { sed -n "s|^// $2: *||p" "fuzz/$1_fuzz.cpp" | head -1; }

# A seed folder named inside the repository must be there: a missing one would quietly start
# the harness from nothing. Folders outside it (../shared) are the team's and may be absent.
for name in $names; do
  [ -f "fuzz/${name}_fuzz.cpp" ] || { echo "fuzz: no harness fuzz/${name}_fuzz.cpp" >&2; exit 2; }
  for s in $(meta "$name" seeds); do
    case "$s" in
      ../*) ;;
      *) [ -d "$s" ] || { echo "fuzz: fuzz/${name}_fuzz.cpp names the seed folder $s, which is missing" >&2; exit 2; } ;;
    esac
  done
done

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang is not installed; the fuzz pass is skipped"
  exit 0
fi

build=build/fuzz
if [ "$build_first" = yes ]; then
  mkdir -p "$build"
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTALVONIX_TESTS=OFF \
    -DTALVONIX_FUZZ=ON >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
  if ! grep -q '^talvonix_has_libfuzzer:INTERNAL=1' "$build/CMakeCache.txt"; then
    echo "fuzz: clang cannot link libFuzzer here (libclang-rt-14-dev missing?); the fuzz pass is skipped"
    exit 0
  fi
  cmake --build "$build" --target fuzzers -j "${FUZZ_BUILD_JOBS:-$(nproc)}" >"$build/build.log" 2>&1 ||
    { tail -50 "$build/build.log" >&2; exit 1; }
fi

# Scratch files go to memory where the machine has it: the journal harnesses write a file
# per execution.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

mkdir -p "$build/findings" "$build/logs"
start=$(date +%s)
pids=""
for name in $names; do
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=""
  for s in $(meta "$name" seeds); do
    if [ -d "$s" ]; then seeds="$seeds $root/$s"; fi
  done
  n="$runs"
  if [ -z "$n" ]; then
    if [ "$mode" = long ]; then n=10000000; else n=$(meta "$name" short-runs); n=${n:-20000}; fi
  fi
  limit="-runs=$(( (n + jobs - 1) / jobs ))"
  # The short pass always takes the same mutations, so CI fails on a change, not on luck.
  if [ "$mode" = short ] && [ -z "$seconds" ] && [ "$jobs" = 1 ]; then limit="$limit -seed=1"; fi
  if [ -n "$seconds" ]; then limit="-max_total_time=$seconds"; fi
  j=1
  while [ "$j" -le "$jobs" ]; do
    # shellcheck disable=SC2046,SC2086
    "$build/fuzz/${name}_fuzz" $(meta "$name" options) $limit -print_final_stats=1 \
      -artifact_prefix="$build/findings/$name-" "$corpus" $seeds >"$build/logs/$name.$$.$j.log" 2>&1 &
    pids="$pids $!:$name.$$.$j"
    j=$((j + 1))
  done
done

failed=0
for entry in $pids; do
  pid=${entry%%:*}
  if ! wait "$pid"; then
    echo "fuzz: ${entry#*:} FAILED; its log $build/logs/${entry#*:}.log:" >&2
    grep -E 'PROPERTY BROKEN|ERROR|SUMMARY|Test unit written|^  ' "$build/logs/${entry#*:}.log" | head -20 >&2
    failed=1
  fi
done

for name in $names; do
  total=$(cat "$build/logs/$name.$$".*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s += $1} END {print s + 0}')
  echo "fuzz: $name: $total executions"
done
echo "fuzz: $(( $(date +%s) - start )) s in all"
exit "$failed"
