#!/usr/bin/env bash
# sample.sh <orvello> <seconds>: run by bench/memory/run.sh on its display.
# Starts the application with a fresh home, waits, prints one line per
# process of its tree ("<name> <pid> <rss kB> <pss kB>") and ends it.
set -euo pipefail
app=$1
settle=$2
export ORVELLO_APP_DATA="$HOME/home"
"$app" >/dev/null 2>&1 &
root=$!
sleep "$settle"
kill -0 "$root" 2>/dev/null || { echo "the application ended early" >&2; exit 1; }
tree() {
  echo "$1"
  local child
  for child in $(pgrep -P "$1"); do tree "$child"; done
}
for pid in $(tree "$root" | sort -n); do
  [ -r "/proc/$pid/smaps_rollup" ] || continue
  name=$(tr ' ' '_' <"/proc/$pid/comm")
  awk -v name="$name" -v pid="$pid" '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } END { print name, pid, r, p }' \
    "/proc/$pid/smaps_rollup"
done
kill "$root" 2>/dev/null || true
for _ in $(seq 50); do kill -0 "$root" 2>/dev/null || exit 0; sleep 0.1; done
kill -9 "$root" 2>/dev/null || true
