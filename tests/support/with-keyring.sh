#!/usr/bin/env bash
# with-keyring.sh COMMAND [ARGS...]
#
# Runs COMMAND inside a private D-Bus session that has its own Secret Service:
# a gnome-keyring-daemon whose "login" collection is new, is the default
# collection and is unlocked with a test password. HOME and the XDG folders
# point into a fresh temporary folder, so the user's own keyring, session bus
# and files are never touched. Everything is stopped and removed afterwards,
# and COMMAND's exit status is returned.
#
# Every invocation gets its own session, so test processes run in parallel
# (ctest -j) never share a keyring. A GoogleTest listing (--gtest_list_tests)
# needs no keyring and runs the command directly.
#
# The command sees:
#   ORVELLO_TEST_KEYRING=1               tests that need the keyring check it
#   ORVELLO_TEST_KEYRING_BUS=...         the private session bus's address
#   ORVELLO_TEST_KEYRING_PASSWORD=...    the login collection's password
#   ORVELLO_TEST_KEYRING_DAEMON_PID=...  the keyring daemon (tests may pause it)
#
# The password is handed to the daemon on its standard input (its --unlock
# option); set ORVELLO_TEST_KEYRING_PASSWORD beforehand to choose it.
set -euo pipefail

for arg in "$@"; do
  if [[ "$arg" == --gtest_list_tests ]]; then
    exec "$@"
  fi
done

if (($# == 0)); then
  echo "usage: with-keyring.sh COMMAND [ARGS...]" >&2
  exit 2
fi

if [[ "${1-}" != --inside-session ]]; then
  for tool in dbus-run-session gnome-keyring-daemon gdbus; do
    if ! command -v "$tool" >/dev/null; then
      echo "with-keyring: $tool is missing (run scripts/setup.sh)" >&2
      exit 2
    fi
  done
  root=$(mktemp -d "${TMPDIR:-/tmp}/orvello-keyring-XXXXXX")
  trap 'rm -rf "$root"' EXIT
  # The private home is set before the bus starts: the bus daemon passes its
  # own environment to every service it starts on demand (a keyring daemon
  # activated after a crash included), so none of them can reach the user's
  # real home.
  export HOME="$root/home"
  export XDG_DATA_HOME="$root/home/.local/share"
  export XDG_CONFIG_HOME="$root/home/.config"
  export XDG_CACHE_HOME="$root/home/.cache"
  export XDG_STATE_HOME="$root/home/.local/state"
  export XDG_RUNTIME_DIR="$root/run"
  mkdir -p -m 0700 "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
  # No desktop to show prompts on: an unlock prompt fails instead of waiting.
  unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DBUS_SESSION_BUS_ADDRESS
  export ORVELLO_TEST_KEYRING_PASSWORD="${ORVELLO_TEST_KEYRING_PASSWORD:-orvello-test-keyring}"
  status=0
  # dbus-run-session starts a bus of its own, runs this script again inside
  # it and stops the bus when the script ends. The command's standard input
  # is passed through untouched.
  ORVELLO_KEYRING_ROOT="$root" dbus-run-session -- bash "${BASH_SOURCE[0]}" --inside-session "$@" || status=$?
  exit "$status"
fi

# Inside the private session.
shift
root=${ORVELLO_KEYRING_ROOT:?}
unset ORVELLO_KEYRING_ROOT

daemon=
stop_daemon() {
  if [[ -n "$daemon" ]]; then
    if kill -0 "$daemon" 2>/dev/null; then
      kill "$daemon" 2>/dev/null || true
      wait "$daemon" 2>/dev/null || true
    else
      echo "with-keyring: the keyring daemon ended during the run; its output:" >&2
      cat "$root/daemon.log" >&2 || true
    fi
  fi
}
trap stop_daemon EXIT

# --unlock reads the password from standard input, creates the "login"
# collection with it when there is none, unlocks it and makes it the default.
printf '%s' "$ORVELLO_TEST_KEYRING_PASSWORD" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$root/daemon.log" 2>&1 &
daemon=$!

if ! gdbus wait --session --timeout 20 org.freedesktop.secrets; then
  echo "with-keyring: the keyring daemon did not come up" >&2
  exit 2
fi
# The login collection is created while the daemon reads the password; wait
# until it answers as the default collection. A busy machine (ctest -j) can be
# slow here, so the wait is generous; a keyring that never comes up is an error
# of the set-up, reported as such rather than as failing tests.
ready=
for _ in $(seq 1 600); do
  # Ready when the login collection is the default and a search answers too
  # (a daemon that is still settling may know some methods before others).
  if gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
       --method org.freedesktop.Secret.Service.ReadAlias default 2>/dev/null | grep -q "/collection/login'" &&
     gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets \
       --method org.freedesktop.Secret.Service.SearchItems '{}' >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.05
done
if [[ -z "$ready" ]]; then
  echo "with-keyring: the login collection did not become the default; the daemon's output:" >&2
  cat "$root/daemon.log" >&2 || true
  exit 2
fi

export ORVELLO_TEST_KEYRING=1
# The bus this keyring is on: tests use the keyring only while their session
# bus is this one, so a stray ORVELLO_TEST_KEYRING=1 in a desktop session never
# leads them to the user's own keyring.
export ORVELLO_TEST_KEYRING_BUS="$DBUS_SESSION_BUS_ADDRESS"
export ORVELLO_TEST_KEYRING_DAEMON_PID="$daemon"
status=0
"$@" || status=$?
exit "$status"
