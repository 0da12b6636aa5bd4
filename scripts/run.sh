#!/usr/bin/env bash
# Sets up, builds and starts Orvello. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLO_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target orvello orvello-vault
exec build/bin/orvello "$@"
