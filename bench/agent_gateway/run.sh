#!/usr/bin/env bash
# The agent gateway under wrk, behind its test host (a backend double), on
# loopback:
#  1. the REST tool list with the right token: requests a second and latency;
#  2. a wrong token: every request waits 150 ms without holding up the others,
#     so the throughput should come near connections / 0.15 s (goal: at least
#     0.8x of it);
#  3. the right token's latency while wrong-token requests wait on other
#     connections, against its latency alone (goal: at most 1.5x, i.e. about
#     unchanged; the machine's other load moves it).
# The runs take turns for several rounds; each figure is the median. Exits 1
# when a goal is missed.
# Usage: bench/agent_gateway/run.sh [seconds per wrk run, default 5] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
rounds=${2:-3}
build=build-bench
source scripts/toolchain.sh
configure "$build" -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build "$build" -j2 --target agent_gateway_bench_host >/dev/null
work=$(mktemp -d)
host=
cleanup() {
  [ -n "$host" ] && kill "$host" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The host with a rate limit no load generator reaches; its activity is dropped.
"$build/bin/agent_gateway_bench_host" --rate-limit 1000000000 >"$work/url" 2>/dev/null &
host=$!
for _ in $(seq 100); do [ -s "$work/url" ] && break; sleep 0.1; done
mcp=$(head -n1 "$work/url")
[ -n "$mcp" ] || { echo "bench: the host did not start" >&2; exit 2; }
link=${mcp%/mcp}
origin=${link%/*}

# run <connections> <url> <output file>
run() { wrk -t2 "-c$1" "-d${seconds}s" "$2" >"$3"; }
rps() { awk '/^Requests\/sec:/ {print $2}' "$1"; }
# The mean latency in milliseconds.
latency() {
  awk '$1 == "Latency" {
    v = $2; unit = v; sub(/[0-9.]+/, "", unit); sub(/[a-z]+$/, "", v);
    f = unit == "us" ? 0.001 : unit == "ms" ? 1 : unit == "s" ? 1000 : 60000; printf "%.3f", v * f }' "$1"
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

wrongc=64
declare -A rate lat
for round in $(seq "$rounds"); do
  run 64 "$link/api/tools" "$work/list"
  run "$wrongc" "$origin/not-the-token/api/tools" "$work/wrong"
  run 4 "$link/api/tools" "$work/alone"
  run "$wrongc" "$origin/not-the-token/api/tools" "$work/wrong-under" &
  wrongjob=$!
  sleep 0.5
  run 4 "$link/api/tools" "$work/beside"
  wait "$wrongjob"
  for name in list wrong alone beside; do
    rate[$name]+=" $(rps "$work/$name")"
    lat[$name]+=" $(latency "$work/$name")"
  done
done
# shellcheck disable=SC2086
for name in list wrong alone beside; do
  rate[$name]=$(median ${rate[$name]})
  lat[$name]=$(median ${lat[$name]})
done

echo "== agent gateway behind its test host (wrk -t2, ${seconds} s a run, median of $rounds interleaved rounds)"
printf "%-46s %12s %14s\n" "run" "requests/s" "mean latency"
printf "%-46s %12.0f %11s ms\n" "tool list, right token, 64 connections" "${rate[list]}" "${lat[list]}"
printf "%-46s %12.0f %11s ms\n" "wrong token, $wrongc connections" "${rate[wrong]}" "${lat[wrong]}"
printf "%-46s %12.0f %11s ms\n" "tool list, 4 connections, alone" "${rate[alone]}" "${lat[alone]}"
printf "%-46s %12.0f %11s ms\n" "tool list, 4 connections, beside wrong tokens" "${rate[beside]}" "${lat[beside]}"
echo
missed=0
awk -v r="${rate[wrong]}" -v c="$wrongc" 'BEGIN {
  ideal = c / 0.15; ratio = r / ideal
  printf "wrong token: %.0f of %.0f req/s (connections / 0.15 s): %.2fx (goal >= 0.8: %s)\n", r, ideal, ratio, (ratio >= 0.8 ? "met" : "MISSED")
  exit(ratio >= 0.8 ? 0 : 1) }' || missed=1
awk -v a="${lat[alone]}" -v b="${lat[beside]}" 'BEGIN {
  ratio = b / a
  printf "right-token latency beside wrong tokens: %.3f ms against %.3f ms alone: %.2fx (goal <= 1.5: %s)\n", b, a, ratio, (ratio <= 1.5 ? "met" : "MISSED")
  exit(ratio <= 1.5 ? 0 : 1) }' || missed=1
exit "$missed"
