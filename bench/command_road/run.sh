#!/usr/bin/env bash
# Builds the command-road benchmarks optimised (in build-bench/) and prints
# their tables.
#  - bench_command_road: one device command through HomeModel::command()
#    whose hub route is a real loopback round trip to a fake device, against
#    that round trip alone, interleaved, with the home on disk. Goals: the
#    road adds at most 5 ms to the round trip, and the main loop is busy at
#    most 1 ms per command.
#  - bench_command_pushes: the same road with the main window's web host
#    attached (the real change road, pushed at every change of the model), a
#    command settled by its answer and its pushes gone out, in a home of
#    2,000 devices against one of 20, taking turns. Goal: the main loop's
#    busy time per settled command with 2,000 devices at most 1.5x that with
#    20.
# Exits 1 when a goal is missed, 2 when a road failed.
# Usage: bench/command_road/run.sh [rounds of bench_command_pushes, default 15]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target bench_command_road bench_command_pushes >/dev/null
status=0
build-bench/bin/bench_command_road || status=$?
echo
pushes=0
build-bench/bin/bench_command_pushes "${1:-15}" || pushes=$?
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
if ((status == 2 || pushes == 2)); then exit 2; fi
if ((status || pushes)); then exit 1; fi
