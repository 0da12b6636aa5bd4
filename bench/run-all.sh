#!/usr/bin/env bash
# Builds every benchmark (optimised, in build-bench/) and prints each table.
set -euo pipefail
cd "$(dirname "$0")/.."
for script in bench/*/run.sh; do
  [ -e "$script" ] || continue
  echo "== ${script%/run.sh}"
  bash "$script"
done
