#!/bin/bash
# Two builds of the program measured in one run of bench/speed_bench.sh's figures, side by side.
# The builds take turns over the same archives, ROUNDS times each, in the order before, after,
# after, before, before, after, ... so that a drift of the machine's load falls on both alike;
# then every figure is shown with each build's median over its rounds, every round's value, and
# the ratio of the medians (after / before: above 1 is slower or larger for times and sizes,
# faster for MB/s).
#
#   bench/compare_builds.sh BEFORE_BUILD AFTER_BUILD [WORK_DIR]
#     BEFORE_BUILD, AFTER_BUILD: Release builds with -DTALVONIX_BENCH=ON
#     WORK_DIR: the archives and every round's answers, under /tmp (default
#               /tmp/talvonix-speed-bench); the rounds go to WORK_DIR/compare
#   Environment: ROUNDS [3]; every variable of speed_bench.sh is passed on to it.
set -euo pipefail

[[ $# -ge 2 ]] || { echo "usage: bench/compare_builds.sh BEFORE_BUILD AFTER_BUILD [WORK_DIR]" >&2; exit 2; }
BEFORE=$1
AFTER=$2
WORK=${3:-/tmp/talvonix-speed-bench}
ROUNDS=${ROUNDS:-3}
HERE=$(dirname "$(realpath "$0")")
OUT=$WORK/compare
mkdir -p "$OUT"
rm -f "$OUT"/*.figures "$OUT"/*.log

run() {  # SIDE ROUND BUILD
  echo "== round $2, $1 ($3), load $(cut -d' ' -f1-3 /proc/loadavg)"
  FIGURES_OUT=$OUT/$1.$2.figures bash "$HERE/speed_bench.sh" "$3" "$WORK" >"$OUT/$1.$2.log" 2>&1 ||
    { echo "compare_builds: speed_bench.sh failed for $3, see $OUT/$1.$2.log" >&2; exit 1; }
}
for ((round = 1; round <= ROUNDS; round++)); do
  if ((round % 2)); then
    run before "$round" "$BEFORE"
    run after "$round" "$AFTER"
  else
    run after "$round" "$AFTER"
    run before "$round" "$BEFORE"
  fi
done

echo "== the figures: median of $ROUNDS rounds before / after (every round's value)"
echo "  | figure | before | after | after / before |"
echo "  |---|---|---|---|"
for side in before after; do
  for ((round = 1; round <= ROUNDS; round++)); do
    sed "s/^/$side\t/" "$OUT/$side.$round.figures"
  done
done | awk -F'\t' '
  function median(list,   n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 1; i <= n; i++) if (v[i] !~ /^-?[0-9.]+$/) return ""
    for (i = 2; i <= n; i++) for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { key[$2] = 1; vals[$1, $2] = vals[$1, $2] (vals[$1, $2] == "" ? "" : " ") $3 }
  END {
    for (k in key) names[++n] = k
    for (i = 2; i <= n; i++) for (j = i; j > 1 && names[j - 1] > names[j]; j--) { t = names[j]; names[j] = names[j - 1]; names[j - 1] = t }
    for (i = 1; i <= n; i++) {
      k = names[i]; b = median(vals["before", k]); a = median(vals["after", k])
      ratio = (b != "" && a != "" && b + 0 != 0) ? sprintf("%.2f", a / b) : ""
      printf "  | %s | %s (%s) | %s (%s) | %s |\n", k, b, vals["before", k], a, vals["after", k], ratio
    }
  }'
echo "  (load $(cut -d' ' -f1-3 /proc/loadavg))"
