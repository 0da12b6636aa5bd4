#!/usr/bin/env bash
# The application at rest against a bare WebKitGTK window showing a plain
# page (bench/desktop/), each started in turn in the same private setting (a
# network namespace of its own, a private D-Bus session with a keyring, a
# headless display, a fresh home; bench/desktop/common.sh). After its window
# has mapped and SETTLE seconds have passed, the CPU time of all of its
# processes (the application with its web and network processes and its
# camera helper; the bare window with its own) over SPAN seconds, and how
# often its main thread went to sleep (woke) per second; for the application
# once with its main window open and once more after closing it. Medians of
# ROUNDS rounds. Goals: the application's CPU, with its main window open and
# with it closed, at most 1.5x the bare window's; its main thread wakes at most
# 10 times a second, window open or closed. Exits 1 when a goal is missed, 2
# when it could not measure.
# Usage: bench/idle/run.sh [rounds, default 3] [span seconds, default 120] [settle seconds, default 30]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/desktop/common.sh
rounds=${1:-3}
span=${2:-120}
settle=${3:-30}
desktop_build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

desktop_rounds "$work" "$rounds" idle "$settle" "$span"

median() { desktop_median_of "$work" "$rounds" "$1" "$2"; }
bareCpu=$(median bare cpu-open)
openCpu=$(median app cpu-open)
closedCpu=$(median app cpu-closed)
bareWake=$(median bare wakeups-open)
openWake=$(median app wakeups-open)
closedWake=$(median app wakeups-closed)
kept=$(median app processes-closed)
status=0
awk -v rounds="$rounds" -v span="$span" -v bc="$bareCpu" -v oc="$openCpu" -v cc="$closedCpu" \
  -v bw="$bareWake" -v ow="$openWake" -v cw="$closedWake" -v kept="$kept" '
  function ratio(x) { return bc > 0 ? sprintf("%.2fx", x / bc) : "-" }
  BEGIN {
    printf "at rest for %d s after start-up, median of %d rounds\n", span, rounds
    printf "%-34s %14s %14s %14s\n", "", "bare window", "Orvello open", "Orvello closed"
    printf "%-34s %14.2f %14.2f %14.2f\n", "CPU seconds (all its processes)", bc, oc, cc
    printf "%-34s %14s %14s %14s\n", "CPU against the bare window", "1.00x", ratio(oc), ratio(cc)
    printf "%-34s %14.2f %14.2f %14.2f\n", "main-thread wake-ups per second", bw, ow, cw
    printf "processes the application keeps with its main window closed: %d\n", kept
    cpu = bc > 0 && oc <= 1.5 * bc && cc <= 1.5 * bc
    wake = ow <= 10 && cw <= 10
    printf "goal (CPU open and closed <= 1.5x the bare window): %s\n", cpu ? "met" : "MISSED"
    printf "goal (main-thread wake-ups <= 10 per second, open and closed): %s\n", wake ? "met" : "MISSED"
    exit (cpu && wake) ? 0 : 1
  }' || status=$?
desktop_load
exit $status
