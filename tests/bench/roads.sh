#!/usr/bin/env bash
# roads.sh BUILD BENCHMARK [ARGUMENT...]
#
# Runs the desktop benchmark bench/BENCHMARK/run.sh with ARGUMENTs (its
# smallest size) on the programs of the build folder BUILD, as a test: it
# passes when the benchmark reached its table, whether its goals were met or
# missed (status 0 or 1: the figures of a sanitized debug build say nothing),
# and fails when it could not run (any other status, with what it said).
# The benchmarks need root for their private network namespace: without it
# the test is skipped (status 77).
set -uo pipefail
build=$1
name=$2
shift 2
cd "$(dirname "$0")/../.."
if [[ $(id -u) != 0 ]]; then
  echo "roads: skipped: the desktop benchmarks need root for their private network namespace"
  exit 77
fi
status=0
ORVELLO_BENCH_BUILD=$build bash "bench/$name/run.sh" "$@" || status=$?
case $status in
  0 | 1)
    echo "roads: bench/$name reached its table (the goals of this build are not checked)"
    exit 0
    ;;
  *)
    echo "roads: bench/$name did not run (exit $status)" >&2
    exit 1
    ;;
esac
