#!/usr/bin/env bash
# Builds the benchmarks (release build, no tests) and prints the QR-code image
# table: our encoder + PNG writer against libqrencode + the same PNG writer.
# Exits 1 when a version misses its goal.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/toolchain.sh
configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
cmake --build build-bench -j2 --target qr-bench >/dev/null
build-bench/bin/qr-bench
