#!/usr/bin/env bash
# Builds the record store benchmark optimised (in build-bench/) and prints its
# table: HomeDatabase writes against raw libsqlite3 with the same pragmas and
# statement, in one transaction and one write per call, in the same run.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target bench_record_store >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/bench-record-store.XXXXXX")
trap 'rm -rf "$work"' EXIT
build-bench/bin/bench_record_store "$work"
