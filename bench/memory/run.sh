#!/usr/bin/env bash
# The memory the application holds idle with its main window open. Builds the
# application optimised (in build-bench/), starts it on a headless display
# (tests/support/with-display.sh) in a private D-Bus session with a fresh home
# folder, lets it settle, and reads the proportional (PSS) and resident (RSS)
# set sizes of orvello and of every process below it (WebKit's web and
# network processes) from /proc/<pid>/smaps_rollup. Several rounds, each a
# fresh start; the medians are printed. A bare build has no pages in its
# resources: its web views show the scheme's error page. The reference is the
# goal itself. Goal: at most 200 MB PSS in all; exits 1 when missed.
# Usage: bench/memory/run.sh [rounds, default 3] [seconds to settle, default 20]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
settle=${2:-20}
goal_mb=200
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target orvello >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for round in $(seq "$rounds"); do
  tests/support/with-display.sh dbus-run-session -- bash bench/memory/sample.sh "$PWD/build-bench/bin/orvello" \
    "$settle" >"$work/round-$round" 2>"$work/round-$round.err" || {
    echo "bench: round $round did not run:" >&2
    cat "$work/round-$round.err" >&2
    exit 2
  }
done

# Each round's lines: "<name> <pid> <rss kB> <pss kB>"; processes of one name
# are numbered in the order of their pids.
awk -v goal="$goal_mb" -v rounds="$rounds" '
  function median(list, n,   i, j, t, v) {
    n = split(list, v, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return v[int((n + 1) / 2)]
  }
  FNR == 1 { file++; delete seen }
  # Only the sample lines: helpers started on the session bus may print too.
  NF == 4 && $2 ~ /^[0-9]+$/ && $3 ~ /^[0-9]+$/ && $4 ~ /^[0-9]+$/ {
    key = $1 " " (++seen[$1]); if (!(key in order)) { order[key] = ++keys; names[keys] = key }
    rss[key] = rss[key] " " $3; pss[key] = pss[key] " " $4
    totalRss[file] += $3; totalPss[file] += $4; count[file]++
  }
  END {
    printf "idle with the main window open, median of %d fresh starts\n", rounds
    printf "%-28s %12s %12s\n", "process", "RSS MB", "PSS MB"
    for (k = 1; k <= keys; k++)
      printf "%-28s %12.1f %12.1f\n", names[k], median(rss[names[k]]) / 1024, median(pss[names[k]]) / 1024
    for (f = 1; f <= file; f++) { r = r " " totalRss[f]; p = p " " totalPss[f]; c = c " " count[f] }
    total = median(p) / 1024
    printf "%-28s %12.1f %12.1f\n", "all (" median(c) " processes)", median(r) / 1024, total
    printf "goal (PSS in all <= %d MB): %s\n", goal, (total <= goal ? "met" : "MISSED")
    exit(total <= goal ? 0 : 1)
  }' "$work"/round-?
