#!/usr/bin/env bash
# The memory the application holds at rest with its main window open, against
# a bare WebKitGTK window showing a plain page (bench/desktop/), each started
# in turn in the same private setting (a network namespace of its own, a
# private D-Bus session with a keyring, a headless display, a fresh home;
# bench/desktop/common.sh). After the window has mapped and SETTLE seconds
# have passed, the proportional (PSS) and resident (RSS) set sizes of each of
# its processes (the application with its web and network processes and its
# camera helper; the bare window with its own) from /proc/<pid>/smaps_rollup.
# Medians of ROUNDS rounds. A round in which the camera helper did not start
# does not count: the benchmark stops and says so. Goal: the application's
# PSS in all at most 1.3x the bare window's. Exits 1 when missed, 2 when it
# could not measure.
# Usage: bench/memory/run.sh [rounds, default 3] [settle seconds, default 20]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/desktop/common.sh
rounds=${1:-3}
settle=${2:-20}
desktop_build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

desktop_rounds "$work" "$rounds" memory "$settle"

# Each round's lines: "process <name> <pid> <rss kB> <pss kB>"; processes of
# one name are numbered in the order of their pids.
status=0
awk -v rounds="$rounds" '
  function median(list,   n, i, j, t, v) {
    n = split(list, v, " ")
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] + 0 < v[i] + 0) { t = v[i]; v[i] = v[j]; v[j] = t }
    return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  FNR == 1 { split(FILENAME, path, "/"); split(path[length(path)], part, "-"); who = part[1]; round = part[2]; delete seen }
  $1 == "process" {
    key = who " " $2 " " (++seen[$2]); if (!(key in known)) { known[key] = 1; order[++keys] = key }
    rss[key] = rss[key] " " $4; pss[key] = pss[key] " " $5
    totalRss[who, round] += $4; totalPss[who, round] += $5; count[who, round]++
  }
  END {
    printf "at rest with the window open, median of %d rounds\n", rounds
    printf "%-34s %12s %12s\n", "process", "RSS MB", "PSS MB"
    for (s = 1; s <= 2; s++) {
      who = s == 1 ? "bare" : "app"
      for (k = 1; k <= keys; k++) {
        split(order[k], part, " ")
        if (part[1] != who) continue
        printf "%-34s %12.1f %12.1f\n", (who == "app" ? "Orvello: " : "bare window: ") part[2] " " part[3],
          median(rss[order[k]]) / 1024, median(pss[order[k]]) / 1024
      }
      r = p = c = ""
      for (i = 1; i <= rounds; i++) { r = r " " totalRss[who, i]; p = p " " totalPss[who, i]; c = c " " count[who, i] }
      total[who] = median(p) / 1024
      printf "%-34s %12.1f %12.1f\n", (who == "app" ? "Orvello" : "bare window") " in all (" median(c) " processes)",
        median(r) / 1024, total[who]
    }
    ratio = total["app"] / total["bare"]
    printf "PSS against the bare window: %.2fx\n", ratio
    printf "goal (PSS in all <= 1.3x the bare window): %s\n", ratio <= 1.3 ? "met" : "MISSED"
    exit ratio <= 1.3 ? 0 : 1
  }' "$work"/app-* "$work"/bare-* || status=$?
desktop_load
exit $status
