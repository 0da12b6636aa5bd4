#!/usr/bin/env bash
# Builds the snapshot benchmark optimised (in build-bench/) and prints its
# table: snapshot() of a home of 1,000 devices, 50 cameras and 200 activity
# entries against a plain copy of the same JSON document, taking turns.
# Goal: snapshot() within 3x the copy; exits 1 when missed.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target bench_model_snapshot >/dev/null
build-bench/bin/bench_model_snapshot
