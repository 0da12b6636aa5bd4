#!/usr/bin/env bash
# One camera playing live: the application's camera window against a bare
# WebKitGTK window with WebKit's own settings playing the same live session
# (bench_live_view, live_view_bench.cpp), in one run of the application built
# optimised (build-bench/) with its camera helper and the fake RTSP camera
# (320x240, 15 frames a second, H.264), on a headless display with a private
# session bus and keyring, in a network namespace of its own (root). Each
# round plays the camera in the camera window (1180 x 760, its picture
# 853 x 480) and then in the bare window of the same size, the same element
# and attributes (the next round the other way round); after SETTLE seconds
# of play, each is read over SPAN seconds. The table gives the medians, in
# CPU-seconds a second: the window's web process (and, within it, its main
# thread and the software rasteriser's threads), the process that shows the
# window (the application's own, with everything else it does at rest; the
# bare window's), and the window's network process.
# Goals: the camera window's web process at most 1.3x the bare window's,
# and its web process and the application's own process together at most
# 1.3x the bare window's two. Exits 1 when a goal is missed, 2 when it could
# not run.
# Usage: bench/live_view/run.sh [rounds, default 3] [settle seconds, default 10] [span seconds, default 20]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/desktop/common.sh
rounds=${1:-3}
settle=${2:-10}
span=${3:-20}
desktop_build bench_live_view
build=${ORVELLO_BENCH_BUILD:-$desktop_bench_root/build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
tests/support/with-display.sh unshare -n bash -c \
  'ip link set lo up && exec tests/support/with-keyring.sh env DISPLAY="$DISPLAY" "$@"' live \
  "$build/bin/bench_live_view" "$rounds" "$settle" "$span" >"$work/lines" 2>"$work/errors" || {
  echo "bench: the live view did not run:" >&2
  tail -n 40 "$work/errors" >&2
  exit 2
}

status=0
awk -v rounds="$rounds" -v settle="$settle" -v span="$span" '
  function median(list,   n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 2; i <= n; i++) { t = v[i] + 0; for (j = i - 1; j >= 1 && v[j] + 0 > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    if (!n) return -1
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  ($1 == "app" || $1 == "bare") && NF == 3 && $3 ~ /^[0-9.]+$/ { values[$1, $2] = values[$1, $2] " " $3 }
  $1 == "app" && $2 == "threads" { appThreads = $0 }
  $1 == "bare" && $2 == "threads" { bareThreads = $0 }
  END {
    printf "one camera live (320x240, 15 frames a second, H.264) for %d s after %d s of play, median of %d rounds\n", span, settle, rounds
    printf "CPU-seconds a second      %14s %14s %8s\n", "camera window", "bare window", "ratio"
    split("web web-main web-raster own network", keys, " ")
    names["web"] = "web process"
    names["web-main"] = "  its main thread"
    names["web-raster"] = "  its rasteriser"
    names["own"] = "own process"
    names["network"] = "network process"
    for (k = 1; k <= 5; k++) {
      a[keys[k]] = median(values["app", keys[k]]); b[keys[k]] = median(values["bare", keys[k]])
      printf "%-25s %14.3f %14.3f %8s\n", names[keys[k]], a[keys[k]], b[keys[k]],
        (b[keys[k]] > 0 ? sprintf("%.2fx", a[keys[k]] / b[keys[k]]) : "-")
    }
    appBoth = a["web"] + a["own"]; bareBoth = b["web"] + b["own"]
    printf "%-25s %14.3f %14.3f %8s\n", "web and own together", appBoth, bareBoth,
      (bareBoth > 0 ? sprintf("%.2fx", appBoth / bareBoth) : "-")
    printf "busiest threads of the last round\n  %s\n  %s\n", appThreads, bareThreads
    web = a["web"] >= 0 && b["web"] > 0 && a["web"] <= 1.3 * b["web"]
    both = bareBoth > 0 && appBoth <= 1.3 * bareBoth
    printf "goal (the camera window\047s web process <= 1.3x the bare window\047s): %s\n", web ? "met" : "MISSED"
    printf "goal (its web and own processes together <= 1.3x the bare window\047s): %s\n", both ? "met" : "MISSED"
    exit (web && both) ? 0 : 1
  }' "$work/lines" || status=$?
echo "machine: $(nproc) cores, load average $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after"
exit $status
