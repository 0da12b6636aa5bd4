#!/usr/bin/env bash
# Runs a command inside a private network namespace for the camera helper's
# end-to-end tests, then tears it down.
#
#   with-private-network.sh COMMAND [ARGUMENT...]
#
# The namespace has its own loopback (so the helper's fixed port 18788 and
# the test cameras never meet another program's) and a bridge "owiz0"
# (10.231.9.1/24) to two more namespaces, each with one address (10.231.9.11
# and 10.231.9.12) for a fake WiZ light, so a broadcast scan is real and stays
# inside. The command runs with ORVELLO_HELPER_NETNS set to the namespace's
# name and ORVELLO_WIZ_NETNS to the two lights' namespaces (space-separated).
#
# Exit status: the command's (124 or 137 when it ran out of its 280 s); 77
# when no network namespace can be made here (not root, or no namespaces).
set -uo pipefail

if [[ $(id -u) != 0 ]]; then
    echo "helper tests: a network namespace needs root" >&2
    exit 77
fi
if ! command -v ip >/dev/null; then
    echo "helper tests: ip is not installed (scripts/setup.sh installs iproute2)" >&2
    exit 1
fi

ns="orvello-helper-$$"
lights=("$ns-l1" "$ns-l2")
made=()
child=

# Whatever still runs in the namespaces (a helper, ffmpeg or a fake device
# left behind by a test that crashed) is ended too: it would hold the test's
# output open, and CTest would wait for it until its limit.
cleanup() {
    if [[ -n $child ]]; then kill "$child" 2>/dev/null; wait "$child" 2>/dev/null; fi
    local name pids tries
    for name in "${made[@]}"; do
        pids=$(ip netns pids "$name" 2>/dev/null)
        [[ -n $pids ]] && kill $pids 2>/dev/null
    done
    for tries in $(seq 1 50); do
        pids=
        for name in "${made[@]}"; do pids+=$(ip netns pids "$name" 2>/dev/null); done
        [[ -z $pids ]] && break
        sleep 0.1
    done
    for name in "${made[@]}"; do
        pids=$(ip netns pids "$name" 2>/dev/null)
        if [[ -n $pids ]]; then
            echo "helper tests: ending what still runs in $name after 5 s: $(echo $pids)" >&2
            kill -KILL $pids 2>/dev/null
        fi
        ip netns del "$name" 2>/dev/null
    done
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Names hold our pid: one that exists already is left over from a run that
# was killed outright and whose pid we now have.
for name in "$ns" "${lights[@]}"; do
    ip netns del "$name" 2>/dev/null
    if ! ip netns add "$name"; then
        echo "helper tests: cannot create a network namespace here" >&2
        exit 77
    fi
    made+=("$name")
    ip -n "$name" link set lo up
done
ip -n "$ns" link add owiz0 type bridge || exit 77
ip -n "$ns" addr add 10.231.9.1/24 dev owiz0
ip -n "$ns" link set owiz0 up
n=0
for light in "${lights[@]}"; do
    n=$((n + 1))
    ip -n "$ns" link add "owiz$n" type veth peer name eth0 netns "$light" || exit 77
    ip -n "$ns" link set "owiz$n" master owiz0
    ip -n "$ns" link set "owiz$n" up
    ip -n "$light" addr add "10.231.9.1$n/24" dev eth0
    ip -n "$light" link set eth0 up
done

# In the background, so a TERM or INT to this script is acted on at once.
# The command has 280 s (CTest's limit is 300): then TERM, and KILL 10 s later
# should TERM not end it (a program waiting in a dialog may not act on it).
ip netns exec "$ns" env ORVELLO_HELPER_NETNS="$ns" ORVELLO_WIZ_NETNS="${lights[*]}" timeout -k 10 280 "$@" &
child=$!
wait "$child"
status=$?
child=
if ((status == 124 || status == 137)); then
    echo "helper tests: the command did not end within its 280 s in the namespace and was stopped" >&2
fi
exit "$status"
