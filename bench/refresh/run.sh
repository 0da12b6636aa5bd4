#!/usr/bin/env bash
# Builds the refresh benchmark optimised (RelWithDebInfo, in build-rel/, the
# folder of the application's own optimised build) and prints its table: the
# CPU time of one refresh of 1,000 and of 10,000 provider devices with 50
# cameras, their ratio (reference: near 10, linear), and the size and write
# time of the "snapshot" record at both sizes.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLO_TESTS=OFF >/dev/null
cmake --build build-rel -j4 --target bench_refresh >/dev/null
build-rel/bin/bench_refresh
