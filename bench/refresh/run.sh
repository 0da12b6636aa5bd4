#!/usr/bin/env bash
# Builds the refresh benchmark optimised (in build-bench/) and prints its
# table: the CPU time of one refresh of 1,000 and of 10,000 provider devices
# with 50 cameras in interleaved rounds, their ratio, and the size of the
# "snapshot" record at both sizes. Goal: 1,000 devices within 20 ms of CPU,
# 10,000 within 220 ms; exits 1 when missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target bench_refresh >/dev/null
build-bench/bin/bench_refresh
