#!/usr/bin/env bash
# Builds the refresh benchmark optimised (in build-bench/) and prints its
# table: the CPU time of one refresh of 1,000 and of 10,000 provider devices
# with 50 cameras, their ratio (reference: near 10, linear), and the size and
# write time of the "snapshot" record at both sizes.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF >/dev/null
cmake --build build-bench -j4 --target bench_refresh >/dev/null
build-bench/bin/bench_refresh
