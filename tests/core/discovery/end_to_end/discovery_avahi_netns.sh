#!/usr/bin/env bash
# Runs a command inside a private network namespace that has its own Avahi
# daemon and its own system D-Bus, then tears all of it down.
#
#   discovery_avahi_netns.sh COMMAND [ARGUMENT...]
#
# The namespace holds a veth pair; the daemon uses only its end "odisc0"
# (10.231.7.1/24 and an IPv6 link-local address, so every service is seen
# over both protocols), and no multicast ever reaches the machine's own
# interfaces. The command runs in the namespace with DBUS_SYSTEM_BUS_ADDRESS
# set to the private bus, ORVELLO_DISCOVERY_NETNS to the namespace's name,
# ORVELLO_DISCOVERY_ADDRESS to the daemon's address, and, for a command that
# stops the daemon and starts another, ORVELLO_DISCOVERY_AVAHI_PID to the
# daemon's pid and ORVELLO_DISCOVERY_AVAHI_CONF to its configuration file (a
# daemon the command starts is its own to end).
#
# Exit status: the command's; 77 when this machine cannot give us a network
# namespace (not root, or no namespaces); 1 when the daemon does not come up.
set -uo pipefail

if [[ $(id -u) != 0 ]]; then
    echo "discovery: a network namespace needs root" >&2
    exit 77
fi
for tool in ip dbus-daemon dbus-send avahi-daemon avahi-publish; do
    if ! command -v "$tool" >/dev/null; then
        echo "discovery: $tool is not installed (scripts/setup.sh installs it)" >&2
        exit 1
    fi
done

ns="orvello-disc-$$"
address=10.231.7.1
work=$(mktemp -d /tmp/orvello-discovery-XXXXXX)
pids=()
made_ns=0

cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    if ((made_ns)); then ip netns del "$ns" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The name holds our pid, so one that exists already is left over from an
# earlier run that was killed outright (without its clean-up) and whose pid we
# now have.
ip netns del "$ns" 2>/dev/null
if ! ip netns add "$ns"; then
    echo "discovery: cannot create a network namespace here" >&2
    exit 77
fi
made_ns=1
if ! ip -n "$ns" link add odisc0 type veth peer name odisc1; then
    echo "discovery: cannot create a veth pair in the namespace" >&2
    exit 77
fi
ip -n "$ns" addr add "$address/24" dev odisc0
ip -n "$ns" link set lo up
ip -n "$ns" link set odisc0 up
ip -n "$ns" link set odisc1 up

bus="$work/system_bus_socket"
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF

cat >"$work/avahi-daemon.conf" <<EOF
[server]
host-name=orvello-discovery
use-ipv4=yes
use-ipv6=yes
allow-interfaces=odisc0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-hinfo=no
publish-workstation=no

[reflector]
enable-reflector=no
EOF

ip netns exec "$ns" dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile >"$work/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [[ -S $bus ]] && break
    sleep 0.1
done
if [[ ! -S $bus ]]; then
    echo "discovery: the private D-Bus did not start" >&2
    cat "$work/dbus.log" >&2
    exit 1
fi
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus"

# The daemon keeps its pid file and socket in /run/avahi-daemon; a tmpfs on
# /run inside the namespace's own mount table keeps them apart from a daemon
# the machine may run.
ip netns exec "$ns" sh -c 'mount -t tmpfs tmpfs /run && exec "$@"' sh \
    avahi-daemon -f "$work/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits --no-proc-title \
    >"$work/avahi.log" 2>&1 &
avahi_pid=$!  # ip netns exec and sh both exec: this is the daemon itself
pids+=($!)
running=0
for _ in $(seq 200); do
    if dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState \
        2>/dev/null | grep -q 'int32 2'; then
        running=1
        break
    fi
    sleep 0.1
done
if ((!running)); then
    echo "discovery: avahi-daemon did not come up" >&2
    cat "$work/avahi.log" >&2
    exit 1
fi

# In the background, so a TERM or INT to this script is acted on at once (a
# trap waits for a foreground command to end); the clean-up then ends the
# command too.
ip netns exec "$ns" env ORVELLO_DISCOVERY_NETNS="$ns" ORVELLO_DISCOVERY_ADDRESS="$address" \
    ORVELLO_DISCOVERY_AVAHI_PID="$avahi_pid" ORVELLO_DISCOVERY_AVAHI_CONF="$work/avahi-daemon.conf" \
    timeout 180 "$@" &
pids+=($!)
wait "$!"
status=$?
unset 'pids[-1]'  # ended and reaped: its number may belong to another process now
if ((status != 0)); then
    echo "discovery: the command ended with $status; the daemon said:" >&2
    cat "$work/avahi.log" >&2
fi
exit "$status"
