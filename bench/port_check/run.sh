#!/usr/bin/env bash
# Builds the port-check benchmark optimised (in build-bench/) and prints its
# table: the port-owner check every companion request makes, against the
# keep-alive GET it guards to a child process listening on loopback, in
# interleaved rounds. Goal: the check costs at most 0.2x the GET; exits 1
# when missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target bench_port_check >/dev/null
build-bench/bin/bench_port_check
