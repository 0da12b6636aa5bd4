#!/usr/bin/env bash
# session.sh MEASUREMENT SUBJECT [ARGUMENT...]: one measurement of the
# application ("app", build-bench/bin/orvello, whose window is "Orvello") or
# of the reference ("bare", the bare WebKitGTK window), run by
# desktop_session (bench/desktop/common.sh) inside its private setting. The
# subject starts with the fresh home folder of the setting; "its processes"
# are it and every process below it (WebKit's web and network processes, the
# camera helper and what it starts). Prints result lines "KEY VALUE...":
#
#   idle SUBJECT SETTLE SPAN: after the window mapped and SETTLE seconds,
#     "cpu-open S" (CPU seconds of its processes over SPAN seconds) and
#     "wakeups-open N" (the main thread's voluntary context switches, that is
#     the times it went to sleep, per second); for the application then the
#     same with its main window closed ("cpu-closed", "wakeups-closed", and
#     "processes-closed N", how many processes it keeps).
#   memory SUBJECT SETTLE: after the window mapped and SETTLE seconds, one
#     line "process NAME PID RSS-KB PSS-KB" for each of its processes.
#   startup SUBJECT: "fresh MS", the time from the start to the window mapped
#     on a fresh home, and "warm MS", the same for a second start on the home
#     the first one left.
#
# A session that cannot measure ends with status 2 and says why on standard
# error: no display, the window did not map, the program ended, or (for the
# application) its camera helper did not start.
set -euo pipefail
measurement=$1
subject=$2
shift 2
build=${ORVELLO_BENCH_BUILD:?}
tool=$build/bin/bench_window_tool
case $subject in
  app) command=("$build/bin/orvello") title=Orvello ;;
  bare) command=("$build/bin/bench_bare_web_view") title="Bare web view" ;;
  *) echo "session: unknown subject $subject" >&2; exit 2 ;;
esac
log=$(mktemp)
root=

fail() {
  echo "session ($subject): $*" >&2
  if [[ -s $log ]]; then
    echo "its output:" >&2
    tail -n 30 "$log" >&2
  fi
  exit 2
}

[[ -z ${ORVELLO_NO_DISPLAY:-} ]] || fail "no display: $ORVELLO_NO_DISPLAY"

tree() {
  echo "$1"
  local child
  for child in $(pgrep -P "$1" || true); do tree "$child"; done
}

# Starts the subject and waits for its window; sets root and mapped (ms).
# A subject whose window did not map is ended too (the tool leaves it
# running): its pid is taken before the session fails.
start_subject() {
  local out status=0
  out=$("$tool" start "$title" 120 "${command[@]}" 2>>"$log") || status=$?
  root=$(awk '$1 == "pid" { print $2 }' <<<"$out")
  ((status == 0)) || fail "its window did not map"
  mapped=$(awk '$1 == "mapped" { print $2 }' <<<"$out")
}

# Ends the subject (as a user's log-out does) and waits until all of its
# processes are gone.
stop_subject() {
  [[ -n $root ]] || return 0
  local pids
  pids=$(tree "$root")
  kill -TERM "$root" 2>/dev/null || true
  for _ in $(seq 150); do
    local alive=0 pid
    for pid in $pids; do
      # A zombie left to the namespace's first process has ended too.
      if [[ -e /proc/$pid ]] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then alive=1; fi
    done
    ((alive)) || { root=; return 0; }
    sleep 0.1
  done
  kill -KILL $pids 2>/dev/null || true
  root=
}
trap 'stop_subject; rm -f "$log"' EXIT

alive() { [[ -e /proc/$root ]] && ! grep -q '^State:.*Z' "/proc/$root/status"; }

# CPU ticks of the subject's processes so far, with those of the children
# they have reaped.
ticks() {
  local total=0 pid value
  for pid in $(tree "$root"); do
    value=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{ print $12 + $13 + $14 + $15 }') || continue
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

sleeps() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$root/task/$root/status"; }

# The application starts its camera helper a moment after its window maps
# (later on a busy machine, or with a short settle): waits up to 30 s.
check_helper() {
  [[ $subject == app ]] || return 0
  local pid
  for _ in $(seq 300); do
    for pid in $(tree "$root"); do
      [[ $(cat "/proc/$pid/comm" 2>/dev/null) == orvello-helper ]] && return 0
    done
    alive || fail "it ended before its camera helper started"
    sleep 0.1
  done
  fail "its camera helper did not start within 30 s (no orvello-helper among its processes)"
}

# Prints "cpu-KIND S" and "wakeups-KIND N" over SPAN seconds.
measure_idle() {
  local kind=$1 span=$2 ticks0 sleeps0 ticks1 sleeps1 hz
  hz=$(getconf CLK_TCK)
  ticks0=$(ticks)
  sleeps0=$(sleeps)
  sleep "$span"
  alive || fail "it ended during the measurement"
  ticks1=$(ticks)
  sleeps1=$(sleeps)
  awk -v t="$((ticks1 - ticks0))" -v hz="$hz" -v kind="$kind" 'BEGIN { printf "cpu-%s %.2f\n", kind, t / hz }'
  awk -v s="$((sleeps1 - sleeps0))" -v span="$span" -v kind="$kind" 'BEGIN { printf "wakeups-%s %.2f\n", kind, s / span }'
}

case $measurement in
  idle)
    settle=$1 span=$2
    start_subject
    sleep "$settle"
    alive || fail "it ended while settling"
    check_helper
    measure_idle open "$span"
    if [[ $subject == app ]]; then
      "$tool" close "$title" 20 2>>"$log" || fail "its main window did not close"
      sleep 10
      measure_idle closed "$span"
      echo "processes-closed $(tree "$root" | wc -l)"
    fi
    ;;
  memory)
    settle=$1
    start_subject
    sleep "$settle"
    alive || fail "it ended while settling"
    check_helper
    for pid in $(tree "$root" | sort -n); do
      [[ -r /proc/$pid/smaps_rollup ]] || continue
      awk -v name="$(tr ' ' '_' <"/proc/$pid/comm")" -v pid="$pid" \
        '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } END { print "process", name, pid, r, p }' "/proc/$pid/smaps_rollup"
    done
    ;;
  startup)
    start_subject
    echo "fresh $mapped"
    # Lets the first start finish what it writes to the home folder.
    sleep 5
    stop_subject
    start_subject
    echo "warm $mapped"
    ;;
  *) fail "unknown measurement $measurement" ;;
esac
