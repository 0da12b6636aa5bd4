#!/usr/bin/env bash
# Builds the command-road benchmark optimised (in build-bench/) and prints its
# table: one device command through HomeModel::command() whose hub route is a
# real loopback round trip to a fake device, against that round trip alone,
# interleaved, with the home on disk. Goals: the road adds at most 5 ms to the
# round trip, and the main loop is busy at most 1 ms per command; exits 1
# when one is missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target bench_command_road >/dev/null
build-bench/bin/bench_command_road
