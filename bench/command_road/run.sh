#!/usr/bin/env bash
# Builds the command-road benchmark optimised (in build-bench/) and prints its
# table: one device command through HomeModel::command() to a hub double that
# answers at once, against calling that double directly; the synchronous
# SQLite commits of the journal and the activity list, the fingerprint and a
# replay are timed on their own rows.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF >/dev/null
cmake --build build-bench -j4 --target bench_command_road >/dev/null
build-bench/bin/bench_command_road
