#!/usr/bin/env bash
# What the main window is pushed while a person's pages send commands to a
# home's lights, against what changed: bench_pushes (pushes_bench.cpp)
# starts the application built optimised (in build-bench/) on a headless
# display with a private session bus and keyring, with 200 lights from the
# fake Home Assistant, all enabled, and sends 3,000 (then 10) brightness
# commands from the page, 16 on their way at once, until every one has
# settled and each light's record tells only its latest. It weighs every change pushed and the
# entries that changed between the states before and after it (each member,
# record member, "sentCommands" entry and Activity line new or changed, and
# the key or id of what went), and times each push in the page, from the
# call until the frame drawn after it. The two sizes take turns, each round a
# fresh start of each; the table gives the medians of the rounds' figures per
# settled command (and of all pushes' times, with their 95th percentile).
# Goal: with 3,000 commands, the bytes pushed at most twice the bytes of the
# entries that changed (all pushes together); the 10 commands are the
# reference: a settled command should cost as much among 3,000 as among 10.
# Exits 1 when the goal is missed, 2 when it could not run.
# Usage: bench/pushes/run.sh [rounds, default 2] [commands, default 3000]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-2}
large=${2:-3000}
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target bench_pushes >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for round in $(seq "$rounds"); do
  order=("$large" 10)
  ((round % 2)) || order=(10 "$large")
  for commands in "${order[@]}"; do
    tests/support/with-keyring.sh tests/support/with-display.sh build-bench/bin/bench_pushes "$commands" \
      >"$work/run" 2>"$work/errors" || {
      echo "bench: round $round with $commands commands did not run:" >&2
      cat "$work/errors" >&2
      exit 2
    }
    # Only the measurement lines (the desktop libraries may print too), each
    # run's figures marked with its round.
    awk -v round="$round" 'NF == 3 && $1 ~ /^[0-9]+$/ && $3 ~ /^[0-9.]+$/ { print round, $0 }' "$work/run" >>"$work/times"
  done
done

status=0
awk -v rounds="$rounds" -v large="$large" '
  function sorted(list, v,   n, i, j, t) {
    n = split(list, v, " ")
    for (i = 2; i <= n; i++) { t = v[i] + 0; for (j = i - 1; j >= 1 && v[j] + 0 > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    return n
  }
  function median(list,   n, v) {
    n = sorted(list, v)
    if (!n) return 0
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  # The nearest-rank 95th percentile.
  function p95(list,   n, v, k) {
    n = sorted(list, v)
    if (!n) return 0
    k = int(0.95 * n + 0.999999)
    return v[k < 1 ? 1 : k]
  }
  # A count as the pages write it: 3,000.
  function thousands(n,   text) {
    text = sprintf("%d", n)
    while (text ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", text)
    return text
  }
  $3 == "push-ms" { times[$2] = times[$2] " " $4; next }
  { figure[$1, $2, $3] = $4; runs[$1, $2] = 1 }
  END {
    split("10 " large, sizes, " ")
    for (s = 1; s <= 2; s++) {
      n = sizes[s]
      for (r = 1; r <= rounds; r++) {
        if (!((r, n) in runs) || figure[r, n, "settled"] == 0 || figure[r, n, "changed"] == 0) continue
        settled = figure[r, n, "settled"]
        pushes[n] = pushes[n] " " figure[r, n, "pushes"]
        count[n] = count[n] " " settled
        bytes[n] = bytes[n] " " figure[r, n, "bytes"] / settled
        changed[n] = changed[n] " " figure[r, n, "changed"] / settled
        ratio[n] = ratio[n] " " figure[r, n, "bytes"] / figure[r, n, "changed"]
      }
    }
    printf "pushes to the main window while commands are sent to 200 lights (16 at a time) until each has settled\n"
    printf "and each light\047s record tells only its latest; %d rounds, each a fresh start with 10 and with %s commands (medians)\n", rounds, thousands(large)
    printf "goal: with %s commands, the bytes pushed at most 2x the bytes of the entries that changed\n", thousands(large)
    printf "%-44s %12s %16s  %s\n", "measure", "10 commands", thousands(large) " commands", "goal"
    printf "%-44s %12s %16s\n", "commands settled", thousands(median(count[10])), thousands(median(count[large]))
    printf "%-44s %12d %16d\n", "pushes", median(pushes[10]), median(pushes[large])
    printf "%-44s %12.0f %16.0f\n", "bytes pushed per settled command", median(bytes[10]), median(bytes[large])
    printf "%-44s %12.0f %16.0f\n", "bytes of the entries changed, per command", median(changed[10]), median(changed[large])
    met = ratio[large] != "" && median(ratio[large]) <= 2
    printf "%-44s %11.2fx %15.2fx  %s\n", "bytes pushed / bytes changed", median(ratio[10]), median(ratio[large]), met ? "met" : "MISSED"
    printf "%-44s %12.1f %16.1f\n", "push time in the page, median ms", median(times[10]), median(times[large])
    printf "%-44s %12.1f %16.1f\n", "push time in the page, 95th percentile ms", p95(times[10]), p95(times[large])
    printf "goals: %s\n", met ? "met" : "MISSED"
    exit !met
  }' "$work/times" || status=$?
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
