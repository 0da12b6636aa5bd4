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
# Each road that shows a screen is measured against its platform in the same
# run, a bare web view of the same size with WebKit's own settings and no
# application code (bench_pages --bare): each opening against the same
# screen, as the application with 2,000 lights drew it, saved with its
# styles and shown by a click on its sidebar entry, in the same order; each
# scroll against copies of the section's own tiles or rows with its styles,
# scrolled by the same wheel notches: 2,000 rows of Devices, and 200 tiles
# of the Overview, more than the scroll passes (a page of 2,000 such tiles,
# each placed, takes WebKit some 100 ms a frame to scroll, where 200 scroll
# as a plain grid does). Beside them, as information: the openings against
# 20 lights (2,000 lights fill a screen that 20 leave nearly empty), the
# scroll against a plain grid of 2,000 cards (a title, a line and a switch
# each). Each round starts the application with 2,000 lights, the bare view
# and the application with 20 lights, each afresh (the two sizes of the
# application swap places from one round to the next, the bare view stands
# between them and shows the screens the latest start with 2,000 lights
# saved); the table gives the medians of all rounds (and the 95th
# percentile of the frames).
# It runs twice: on the machine as it is, then loaded, with every core but
# one kept busy by a plain CPU spinner that this script starts before the
# loaded run's rounds and stops after them (and on any exit), as a
# person's machine runs other work; each run has its own table, its ratios
# taken within it.
# Goals, in both runs: enabling all 2,000 lights within a minute (each edit
# makes the whole state, so an edit costs more in a larger home: the ratio
# is shown, not a goal); with 2,000 lights, the switch at most 2x the time
# with 20 lights (its tile shows the same whatever the home's size); each
# opening at most 1.5x the bare view's showing the same screen; and the
# scroll's median and 95th-percentile frame, through Overview and through
# Devices with 2,000 lights, each at most 1.5x the bare view's scrolling the
# same tiles or rows. Exits 1 when one is missed, 2 when it could not run.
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
      # The application with 2,000 lights saves its screens, which the bare
      # view shows (the first round starts with it).
      case $size in
        bare)
          arguments=(--bare 2000 "$presses" "$work/screens")
          what="the bare view"
          ;;
        2000) arguments=(2000 "$presses" "$work/screens") what="2000 lights" ;;
        *) arguments=("$size" "$presses") what="$size lights" ;;
      esac
      tests/support/with-keyring.sh tests/support/with-display.sh build-bench/bin/bench_pages "${arguments[@]}" \
        >>"$work/times-$run" 2>"$work/errors" || {
        echo "bench: round $round of the $run run with $what did not run:" >&2
        cat "$work/errors" >&2
        exit 2
      }
    done
  done
}

# report RUN LIMIT: the run's table; exits 1 when a goal is missed.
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
  function measure(road, size, m) { return m == 1 ? median(times[size, road]) : p95(times[size, road]) }
  function ratio(a, b) { return b > 0 ? a / b : 0 }
  # Only the measurement lines: the desktop libraries may print too.
  NF == 3 && $1 ~ /^[0-9]+$/ && $3 ~ /^[0-9.]+$/ { times[$1, $2] = times[$1, $2] " " $3; count[$1, $2]++ }
  END {
    printf "%s: %d rounds, each a fresh start with 2,000 and with 20 lights and of the bare view, %d presses and openings a round\n", run, rounds, presses
    printf "goals: enabling 2,000 lights within 60 s (30 ms a light);\n"
    printf "       with 2,000 lights, the switch at most 2x the time with 20 lights;\n"
    printf "       each opening with 2,000 lights at most %sx the time a bare view takes to show the same screen\n", limit
    printf "       (saved from the application with its styles, shown by a click);\n"
    printf "       through Overview and Devices with 2,000 lights, a wheel scroll\047s median and 95th-percentile frame\n"
    printf "       each at most %sx a bare view\047s scrolling copies of the section\047s own tiles (200, more than the\n", limit
    printf "       scroll passes) or rows (2,000); the openings against 20 lights and the scroll against the plain grid:\n"
    printf "       information\n"
    printf "%-31s %6s %10s %12s %7s %12s %7s  %s\n", "road (median ms)", "count", "20 lights", "2,000 lights", "to 20",
      "same screen", "ratio", "goal"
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
      if (road == "enable" || road == "switch") {
        met = count[2000, road] > 0 && count[20, road] > 0 && (road == "enable" ? large <= 30 : ratio(large, small) <= 2)
        printf "%-31s %6d %10.1f %12.1f %6.2fx %12s %7s  %s\n", names[road], count[2000, road], small, large,
          ratio(large, small), "", "", met ? "met" : "MISSED"
      } else {
        bare = median(times[2000, "bare-" road])
        met = count[2000, road] > 0 && count[2000, "bare-" road] > 0 && ratio(large, bare) <= limit + 0
        printf "%-31s %6d %10.1f %12.1f %6.2fx %12.1f %6.2fx  %s\n", names[road], count[2000, road], small, large,
          ratio(large, small), bare, ratio(large, bare), met ? "met" : "MISSED"
      }
      if (!met) missed = 1
    }
    printf "%-27s %6s %10s %12s %10s %7s %10s %7s  %s\n", "wheel scroll (frame ms)", "frames", "20 lights", "2,000 lights",
      "plain grid", "to grid", "same tiles", "ratio", "goal"
    split("overview devices", scrolls, " ")
    names["frame-overview"] = "Overview"
    names["frame-devices"] = "Devices"
    for (r = 1; r <= 2; r++) {
      road = "frame-" scrolls[r]
      for (m = 1; m <= 2; m++) {
        small = measure(road, 20, m); large = measure(road, 2000, m)
        grid = measure("frame-bare", 2000, m); same = measure("frame-bare-" scrolls[r], 2000, m)
        met = count[2000, road] > 0 && count[2000, "frame-bare-" scrolls[r]] > 0 && ratio(large, same) <= limit + 0
        if (!met) missed = 1
        printf "%-27s %6s %10.1f %12.1f %10.1f %6.2fx %10.1f %6.2fx  %s\n",
          names[road] ", " (m == 1 ? "median" : "95th percentile"), m == 1 ? count[2000, road] : "",
          small, large, grid, ratio(large, grid), same, ratio(large, same), met ? "met" : "MISSED"
      }
    }
    printf "frames of the bare view: the plain grid %d, the Overview\047s tiles %d, the Devices\047 rows %d\n",
      count[2000, "frame-bare"], count[2000, "frame-bare-overview"], count[2000, "frame-bare-devices"]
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
report unloaded 1.5 || status=1
echo
report loaded 1.5 || status=1
echo
echo "goals in both runs: $( ((status)) && echo MISSED || echo met)"
echo "machine: $(nproc) cores; ${loads[0]}; ${loads[1]}"
exit $status
