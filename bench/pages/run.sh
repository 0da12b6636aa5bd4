#!/usr/bin/env bash
# Click-to-shown in the main window's overview with a large home against a
# small one: bench_pages (pages_bench.cpp) starts the application built
# optimised (in build-bench/) on a headless display with a private session
# bus and keyring, with 2,000 (then 20) lights from the fake Home Assistant,
# every one enabled, and presses light switches with the pointer, each time
# until the page has drawn the command's answer on the tile. The two sizes
# take turns, each round a fresh start of each; the table gives the medians
# of all clicks and their ratio. Goal: 2,000 lights at most 2x the time of
# 20; exits 1 when missed, 2 when it could not run.
# Usage: bench/pages/run.sh [rounds, default 3] [clicks a round, default 8]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
clicks=${2:-8}
goal=2
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target bench_pages >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for round in $(seq "$rounds"); do
  for devices in 2000 20; do
    tests/support/with-keyring.sh tests/support/with-display.sh build-bench/bin/bench_pages "$devices" "$clicks" \
      >>"$work/times" 2>"$work/errors" || {
      echo "bench: round $round with $devices lights did not run:" >&2
      cat "$work/errors" >&2
      exit 2
    }
  done
done

awk -v goal="$goal" -v rounds="$rounds" -v clicks="$clicks" '
  function median(list,   n, i, j, t, v) {
    n = split(list, v, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  function largest(list,   n, i, v, m) {
    n = split(list, v, " "); m = 0
    for (i = 1; i <= n; i++) if (v[i] + 0 > m) m = v[i] + 0
    return m
  }
  # Only the measurement lines: the desktop libraries may print too.
  NF == 2 && $1 ~ /^[0-9]+$/ && $2 ~ /^[0-9.]+$/ { times[$1] = times[$1] " " $2; count[$1]++ }
  END {
    printf "click on a light switch until its answer is drawn, %d rounds of %d clicks\n", rounds, clicks
    printf "%-8s %8s %12s %12s\n", "lights", "clicks", "median ms", "longest ms"
    for (n = 0; n < 2; n++) {
      size = n ? 2000 : 20
      printf "%-8d %8d %12.1f %12.1f\n", size, count[size], median(times[size]), largest(times[size])
    }
    small = median(times[20]); large = median(times[2000])
    ratio = small > 0 ? large / small : 0
    printf "ratio 2000 / 20: %.2f\n", ratio
    printf "goal (2,000 lights at most %dx the time of 20): %s\n", goal, (ratio > 0 && ratio <= goal ? "met" : "MISSED")
    exit(ratio > 0 && ratio <= goal ? 0 : 1)
  }' "$work/times"
