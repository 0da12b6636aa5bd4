#!/usr/bin/env bash
# with-display.sh COMMAND [ARGS...]
#
# Runs COMMAND on a headless X display of its own, so tests of real windows
# and web views never touch the user's desktop and run in parallel. Xvfb
# picks the display's number itself (-displayfd): it takes the first number
# whose listening socket no other server holds, and only then tells it, so
# two displays started at once never share a number (xvfb-run -a looks for a
# number without a lock file first and starts the server after, which two
# starts can race for). Only clients with the display's own cookie may
# connect to it. HOME and
# the XDG folders point into a fresh temporary folder that is removed
# afterwards. Unless it already runs inside a D-Bus session, the command runs
# inside a private one (dbus-run-session). A GoogleTest listing
# (--gtest_list_tests) needs no display and runs the command directly.
#
# When no headless display can be started, COMMAND still runs, with
# ORVELLO_NO_DISPLAY set to the reason: tests that need a display skip with
# that message.
set -euo pipefail

for arg in "$@"; do
  if [[ "$arg" == --gtest_list_tests ]]; then
    exec "$@"
  fi
done

if (($# == 0)); then
  echo "usage: with-display.sh COMMAND [ARGS...]" >&2
  exit 2
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/orvello-display-XXXXXX")
# A web view's helper processes may still write their caches for a moment
# after the test ends: the clean-up tries again and never changes the
# test's status.
cleanup() {
  local tries
  for tries in 1 2 3 4 5; do
    rm -rf "$root" 2>/dev/null && return 0
    sleep 1
  done
  echo "with-display.sh: $root could not be removed" >&2
  return 0
}
trap cleanup EXIT
export HOME="$root/home"
export XDG_DATA_HOME="$root/home/.local/share"
export XDG_CONFIG_HOME="$root/home/.config"
export XDG_CACHE_HOME="$root/home/.cache"
export XDG_RUNTIME_DIR="$root/run"
mkdir -p -m 0700 "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY
# The desktop libraries keep caches until exit that LeakSanitizer would
# report, and call the sanitized program's shared-pointer code with their own
# control blocks (ubsan-desktop.supp says why).
support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$support/lsan-desktop.supp"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$support/ubsan-desktop.supp"

for tool in Xvfb xauth mcookie; do
  if ! command -v "$tool" >/dev/null; then
    status=0
    ORVELLO_NO_DISPLAY="$tool is not installed (run scripts/setup.sh)" "$@" || status=$?
    exit "$status"
  fi
done

# start_display: starts Xvfb, sets `display` to its name and `xvfb` to its
# process once it accepts connections; fails (the server's own words in
# $root/xvfb.log) when it does not come up within 60 s. Xvfb writes the
# number to the pipe when it is ready and closes it when it ends, so the
# read waits for exactly one of the two.
xvfb=
start_display() {
  local pipe="$root/display-number" number=
  rm -f "$pipe"
  mkfifo "$pipe"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -auth "$XAUTHORITY" 3>"$pipe" >>"$root/xvfb.log" 2>&1 &
  xvfb=$!
  read -r -t 60 number <"$pipe" || true
  rm -f "$pipe"
  if [[ ! "$number" =~ ^[0-9]+$ ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=
    return 1
  fi
  display=":$number"
  # The server takes every cookie of its file; a client looks one up by the
  # display's number.
  xauth -q -f "$XAUTHORITY" add "$display" . "$cookie"
}
stop_display() {
  if [[ -n "$xvfb" ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    xvfb=
  fi
}
trap 'stop_display; cleanup' EXIT

export XAUTHORITY="$root/xauthority"
cookie=$(mcookie)
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie"
display=
for try in 1 2 3; do
  start_display && break
done
if [[ -z "$display" ]]; then
  echo "with-display.sh: Xvfb did not start:" >&2
  tail -n 20 "$root/xvfb.log" >&2 || true
  status=0
  ORVELLO_NO_DISPLAY="the headless display (Xvfb) could not start" "$@" || status=$?
  exit "$status"
fi
# Without a session bus the desktop libraries start one through the display
# (dbus-launch --autolaunch), and under load that start can leave a thread
# of the command waiting for it for good: a command not already inside a
# session (with-keyring.sh gives one) gets a private bus of its own, stopped
# when it ends.
status=0
if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]]; then
  DISPLAY="$display" "$@" || status=$?
elif command -v dbus-run-session >/dev/null; then
  DISPLAY="$display" dbus-run-session -- "$@" || status=$?
else
  echo "with-display.sh: dbus-run-session is not installed (run scripts/setup.sh)" >&2
  exit 2
fi
exit "$status"
