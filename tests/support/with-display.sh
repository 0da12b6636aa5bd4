#!/usr/bin/env bash
# with-display.sh COMMAND [ARGS...]
#
# Runs COMMAND on a headless X display of its own (Xvfb through xvfb-run -a,
# which picks a free display number), so tests of real windows and web views
# never touch the user's desktop and run in parallel. HOME and the XDG folders
# point into a fresh temporary folder that is removed afterwards. A GoogleTest
# listing (--gtest_list_tests) needs no display and runs the command directly.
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
# The desktop libraries keep caches until exit that LeakSanitizer would report.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan-desktop.supp"

if ! command -v xvfb-run >/dev/null || ! command -v Xvfb >/dev/null; then
  status=0
  ORVELLO_NO_DISPLAY="Xvfb is not installed (run scripts/setup.sh)" "$@" || status=$?
  exit "$status"
fi
# A display that does not come up makes xvfb-run fail before the command
# runs; that is told apart from the command's own failure by a mark file.
status=0
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" bash -c 'touch "$0/started"; exec "${@}"' "$root" "$@" ||
  status=$?
if [[ ! -e "$root/started" ]]; then
  status=0
  ORVELLO_NO_DISPLAY="the headless display (xvfb-run) could not start" "$@" || status=$?
fi
exit "$status"
