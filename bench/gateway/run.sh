#!/usr/bin/env bash
# Benchmarks of the agent gateway, printed as tables against their references:
#  1. the request parser against Beast's request_parser on the same bytes
#     (goal: at least as fast);
#  2. the loopback server answering a fixed 200 under wrk, with keep-alive and
#     with "Connection: close", against a minimal single-threaded Beast server
#     (goal: at least 0.9x) and cpp-httplib (goal: at least 1.5x), all on
#     loopback in the same run;
#  3. the memory the server holds for 1,000 idle connections.
# Usage: bench/gateway.sh [seconds per wrk run, default 5]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-5}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF >/dev/null
cmake --build "$build" -j4 --target benchmarks >/dev/null
server="$build/bin/gateway_bench_server"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== 1. request parser"
"$build/bin/gateway_parser_bench" 1
echo

# start_server <kind> [maxConnections]: sets port and pid.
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
  exit 1
}

# requests_per_second <port> [header]
requests_per_second() {
  local args=(-t2 -c64 "-d${seconds}s")
  [ $# -gt 1 ] && args+=(-H "$2")
  wrk "${args[@]}" "http://127.0.0.1:$1/" | awk '/^Requests\/sec:/ {print $2}'
}

declare -A rate
for kind in ours beast httplib; do
  start_server "$kind" 2000
  rate[$kind,keep]=$(requests_per_second "$port")
  rate[$kind,close]=$(requests_per_second "$port" "Connection: close")
  kill "$pid"
done

echo "== 2. loopback server, fixed 200 (wrk -t2 -c64, ${seconds} s a run)"
printf "%-10s %16s %16s\n" "server" "keep-alive req/s" "close req/s"
for kind in ours beast httplib; do
  printf "%-10s %16.0f %16.0f\n" "$kind" "${rate[$kind,keep]}" "${rate[$kind,close]}"
done
ratio() { awk -v a="$1" -v b="$2" -v goal="$3" \
  'BEGIN { r = a / b; printf "%6.2f  (goal >= %s: %s)", r, goal, (r >= goal ? "met" : "MISSED") }'; }
for mode in keep close; do
  echo "ours / beast,   $mode: $(ratio "${rate[ours,$mode]}" "${rate[beast,$mode]}" 0.9)"
  echo "ours / httplib, $mode: $(ratio "${rate[ours,$mode]}" "${rate[httplib,$mode]}" 1.5)"
done
echo

echo "== 3. 1,000 idle connections held by the loopback server"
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
