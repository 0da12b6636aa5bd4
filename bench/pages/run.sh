#!/usr/bin/env bash
# A person's roads through the main window with a large home against a small
# one: bench_pages (pages_bench.cpp) starts the application built optimised
# (in build-bench/) on a headless display with a private session bus and
# keyring, with 2,000 (then 20) lights from the fake Home Assistant, none
# enabled yet, and times each road from the input event until the frame that
# shows its result: the overview's "Enable all" pressed until the offer has
# gone with every light enabled (told per light); a light's switch pressed on
# the overview until its tile shows the confirmed new state; Devices, Overview and Rooms opened from the
# sidebar; and the frames of a wheel scroll through Overview and Devices.
# The scroll is measured against its platform in the same run: a bare web
# view of the same size with WebKit's own settings (bench_pages --bare)
# scrolling a plain grid of 2,000 cards (a title, a line and a switch each,
# no application code) by the same wheel notches. Each round starts the
# application with 2,000 lights, the bare grid and the application with 20
# lights, each afresh (the two sizes of the application swap places from one
# round to the next, the bare grid stands between them); the table gives the
# medians of all rounds (and the 95th percentile of the frames).
# It runs twice: on the machine as it is, then loaded, with every core but
# one kept busy by a plain CPU spinner that this script starts before the
# loaded run's rounds and stops after them (and on any exit), as a
# person's machine runs other work; each run has its own table, its ratios
# taken within it.
# Goals, in both runs: enabling all 2,000 lights within a minute (each edit
# makes the whole state, so an edit costs more in a larger home: the ratio
# is shown, not a goal); with 2,000 lights, the switch and the opening of
# each section at most 2x the time with 20 lights; and the scroll's median
# and 95th-percentile frame, through Overview and through Devices with
# 2,000 lights, each at most 1.2x the bare grid's on the machine as it is
# and at most 1.5x loaded. Exits 1 when one is missed, 2 when it could not
# run.
# Usage: bench/pages/run.sh [rounds, default 3] [presses and openings a round, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
presses=${2:-5}
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target bench_pages >/dev/null
work=$(mktemp -d)
spinners=()
stop_spinners() {
  local pid
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${spinners[@]}"; do wait "$pid" 2>/dev/null || true; done
  spinners=()
}
trap 'stop_spinners; rm -rf "$work"' EXIT

# run_rounds RUN: the rounds of one run, their lines in $work/times-RUN.
run_rounds() {
  local run=$1 round size arguments what
  for round in $(seq "$rounds"); do
    local order=(2000 bare 20)
    ((round % 2)) || order=(20 bare 2000)
    for size in "${order[@]}"; do
      if [[ $size == bare ]]; then
        arguments=(--bare 2000)
        what="the bare grid of 2000 cards"
      else
        arguments=("$size" "$presses")
        what="$size lights"
      fi
      tests/support/with-keyring.sh tests/support/with-display.sh build-bench/bin/bench_pages "${arguments[@]}" \
        >>"$work/times-$run" 2>"$work/errors" || {
        echo "bench: round $round of the $run run with $what did not run:" >&2
        cat "$work/errors" >&2
        exit 2
      }
    done
  done
}

# report RUN SCROLL-LIMIT: the run's table; exits 1 when a goal is missed.
report() {
  awk -v rounds="$rounds" -v presses="$presses" -v run="$1" -v limit="$2" '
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
  # Only the measurement lines: the desktop libraries may print too.
  NF == 3 && $1 ~ /^[0-9]+$/ && $3 ~ /^[0-9.]+$/ { times[$1, $2] = times[$1, $2] " " $3; count[$1, $2]++ }
  END {
    printf "%s: %d rounds, each a fresh start with 2,000 and with 20 lights and of the bare grid, %d presses and openings a round\n", run, rounds, presses
    printf "goals: enabling 2,000 lights within 60 s (30 ms a light);\n"
    printf "       with 2,000 lights, the switch and each opening at most 2x the time with 20 lights;\n"
    printf "       through Overview and Devices with 2,000 lights, a wheel scroll\047s median and\n"
    printf "       95th-percentile frame each at most %sx the bare grid\047s (2,000 plain cards, no application code)\n", limit
    printf "%-34s %8s %12s %12s %8s  %s\n", "road (median ms)", "count", "20 lights", "2,000 lights", "ratio", "goal"
    missed = 0
    split("enable switch devices overview rooms", roads, " ")
    names["enable"] = "Enable all, per light"
    names["switch"] = "switch until the tile shows it"
    names["devices"] = "open Devices"
    names["overview"] = "open Overview"
    names["rooms"] = "open Rooms"
    for (r = 1; r <= 5; r++) {
      road = roads[r]
      small = median(times[20, road]); large = median(times[2000, road])
      ratio = small > 0 ? large / small : 0
      met = count[2000, road] > 0 && count[20, road] > 0 && (road == "enable" ? large <= 30 : ratio <= 2)
      if (!met) missed = 1
      printf "%-34s %8d %12.1f %12.1f %7.2fx  %s\n", names[road], count[2000, road], small, large, ratio, met ? "met" : "MISSED"
    }
    printf "%-34s %8s %12s %12s %10s %8s  %s\n", "wheel scroll (frame ms)", "frames", "20 lights", "2,000 lights",
      "bare grid", "ratio", "goal"
    bare["median"] = median(times[2000, "frame-bare"])
    bare["95th percentile"] = p95(times[2000, "frame-bare"])
    split("overview devices", scrolls, " ")
    names["frame-overview"] = "Overview"
    names["frame-devices"] = "Devices"
    for (r = 1; r <= 2; r++) {
      road = "frame-" scrolls[r]
      for (m = 1; m <= 2; m++) {
        measure = m == 1 ? "median" : "95th percentile"
        small = m == 1 ? median(times[20, road]) : p95(times[20, road])
        large = m == 1 ? median(times[2000, road]) : p95(times[2000, road])
        ratio = bare[measure] > 0 ? large / bare[measure] : 0
        met = count[2000, road] > 0 && count[2000, "frame-bare"] > 0 && ratio <= limit + 0
        if (!met) missed = 1
        printf "%-34s %8s %12.1f %12.1f %10.1f %7.2fx  %s\n", names[road] ", " measure, m == 1 ? count[2000, road] : "",
          small, large, bare[measure], ratio, met ? "met" : "MISSED"
      }
    }
    printf "%-34s %8d\n", "bare grid, 2,000 cards", count[2000, "frame-bare"]
    printf "goals of the %s run: %s\n", run, missed ? "MISSED" : "met"
    exit missed
  }' "$work/times-$1"
}

loads=()
printf "a person\047s roads in the main window, ms from the input event to the frame that shows the result\n"
run_rounds unloaded
loads+=("unloaded: load average $(cut -d' ' -f1-3 /proc/loadavg) after it")
# Every core but one busy with a plain loop, at the priority of the
# application's own processes.
for _ in $(seq $(($(nproc) - 1))); do
  bash -c 'while :; do :; done' &
  spinners+=($!)
done
run_rounds loaded
loads+=("loaded with ${#spinners[@]} spinners: load average $(cut -d' ' -f1-3 /proc/loadavg) after it")
stop_spinners

status=0
echo
report unloaded 1.2 || status=1
echo
report loaded 1.5 || status=1
echo
echo "goals in both runs: $( ((status)) && echo MISSED || echo met)"
echo "machine: $(nproc) cores; ${loads[0]}; ${loads[1]}"
exit $status
