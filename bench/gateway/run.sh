#!/usr/bin/env bash
# Benchmarks of the agent gateway, printed as tables against their references:
#  1. the request parser against Beast's request_parser on the same bytes, in
#     interleaved rounds (goal: at least as fast on every case);
#  2. the loopback server answering a fixed 200 under wrk, with keep-alive and
#     with "Connection: close", against a minimal single-threaded Beast server
#     (goal: at least 0.9x) and cpp-httplib (goal: at least 1.5x), the three
#     servers taking turns for several rounds (medians). cpp-httplib runs with
#     TCP_NODELAY, no cap on a connection's requests and one worker thread per
#     wrk connection, where the gateway and the Beast server use one thread;
#  3. the memory the server holds for 1,000 idle connections (no goal).
# Exits 1 when a goal is missed.
# Usage: bench/gateway/run.sh [seconds per wrk run, default 5] [rounds, default 3]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
rounds=${2:-3}
connections=64
build=build-bench
source scripts/toolchain.sh
configure "$build" -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build "$build" -j2 --target gateway_parser_bench gateway_bench_server >/dev/null
server="$build/bin/gateway_bench_server"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
missed=0

echo "== 1. request parser"
"$build/bin/gateway_parser_bench" 0.5 5 || missed=1
echo

# start_server <kind> [maxConnections or workers]: sets port and pid.
start_server() {
  "$server" "$@" >"$work/$1.out" 2>&1 &
  pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do
    port=$(sed -n 's/^port //p' "$work/$1.out")
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "bench: the $1 server did not start" >&2
  exit 2
}

# requests_per_second <port> [header]
requests_per_second() {
  local args=(-t2 "-c$connections" "-d${seconds}s")
  [ $# -gt 1 ] && args+=(-H "$2")
  wrk "${args[@]}" "http://127.0.0.1:$1/" | awk '/^Requests\/sec:/ {print $2}'
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A runs
for round in $(seq "$rounds"); do
  for kind in ours beast httplib; do
    case $kind in
      httplib) start_server httplib "$connections" ;;
      *) start_server "$kind" 2000 ;;
    esac
    runs[$kind,keep]+=" $(requests_per_second "$port")"
    runs[$kind,close]+=" $(requests_per_second "$port" "Connection: close")"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  done
done
declare -A rate
for key in "${!runs[@]}"; do
  # shellcheck disable=SC2086
  rate[$key]=$(median ${runs[$key]})
done

echo "== 2. loopback server, fixed 200 (wrk -t2 -c$connections, ${seconds} s a run, median of $rounds interleaved rounds)"
printf "%-34s %16s %16s\n" "server" "keep-alive req/s" "close req/s"
printf "%-34s %16.0f %16.0f\n" "ours (one thread)" "${rate[ours,keep]}" "${rate[ours,close]}"
printf "%-34s %16.0f %16.0f\n" "beast (one thread)" "${rate[beast,keep]}" "${rate[beast,close]}"
printf "%-34s %16.0f %16.0f\n" "httplib ($connections worker threads)" "${rate[httplib,keep]}" "${rate[httplib,close]}"
ratio() {
  awk -v a="$1" -v b="$2" -v goal="$3" \
    'BEGIN { r = a / b; printf "%6.2f  (goal >= %s: %s)", r, goal, (r >= goal ? "met" : "MISSED"); exit(r >= goal ? 0 : 1) }'
}
for mode in keep close; do
  for pair in "beast 0.9" "httplib 1.5"; do
    set -- $pair
    if line=$(ratio "${rate[ours,$mode]}" "${rate[$1,$mode]}" "$2"); then :; else missed=1; fi
    printf "ours / %-8s %-6s %s\n" "$1," "$mode:" "$line"
  done
done
echo

echo "== 3. 1,000 idle connections held by the loopback server (no goal)"
start_server ours 2000
rss() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
before=$(rss "$pid")
python3 - "$port" "$work/held" <<'PY' &
import resource, socket, sys, time, os
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = [socket.create_connection(("127.0.0.1", int(sys.argv[1]))) for _ in range(1000)]
open(sys.argv[2], "w").close()
time.sleep(600)
PY
client=$!
pids+=("$client")
for _ in $(seq 300); do [ -e "$work/held" ] && break; sleep 0.1; done
sleep 1
after=$(rss "$pid")
kill "$client"
printf "server resident memory: %d KiB before, %d KiB with 1,000 idle connections (%.1f KiB a connection)\n" \
  "$before" "$after" "$(awk -v a="$after" -v b="$before" 'BEGIN { print (a - b) / 1000 }')"
exit "$missed"
