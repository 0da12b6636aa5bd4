#!/usr/bin/env bash
# The time from the start of the application to its main window mapped,
# against the same for a bare WebKitGTK window showing a plain page
# (bench/desktop/), each started in turn in the same private setting (a
# network namespace of its own, a private D-Bus session with a keyring, a
# headless display; bench/desktop/common.sh): once on a fresh home folder,
# then again on the home the first start left (warm). Medians of ROUNDS
# rounds. Goal: fresh and warm, at most 1.5x the bare window's. Exits 1 when
# missed, 2 when it could not measure.
# Usage: bench/startup/run.sh [rounds, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/desktop/common.sh
rounds=${1:-5}
desktop_build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

desktop_rounds "$work" "$rounds" startup

median() { desktop_median_of "$work" "$rounds" "$1" "$2"; }
status=0
awk -v rounds="$rounds" -v bf="$(median bare fresh)" -v bw="$(median bare warm)" \
  -v af="$(median app fresh)" -v aw="$(median app warm)" '
  BEGIN {
    printf "start to window mapped (ms), median of %d rounds\n", rounds
    printf "%-14s %14s %14s %10s\n", "home", "bare window", "Orvello", "ratio"
    printf "%-14s %14.0f %14.0f %9.2fx\n", "fresh", bf, af, af / bf
    printf "%-14s %14.0f %14.0f %9.2fx\n", "warm", bw, aw, aw / bw
    met = af <= 1.5 * bf && aw <= 1.5 * bw
    printf "goal (fresh and warm <= 1.5x the bare window): %s\n", met ? "met" : "MISSED"
    exit met ? 0 : 1
  }' || status=$?
desktop_load
exit $status
