#!/usr/bin/env bash
# Sets up, builds and starts Orvello. Arguments are passed to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/toolchain.sh
configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLO_TESTS=OFF -DORVELLO_WERROR=OFF >/dev/null
cmake --build build -j "$(nproc)" --target orvello orvello-vault
# The browser sign-in of the cloud account comes back as an "orvello-auth:"
# address: register this build as its handler for the user (a desktop entry
# and the default handler, each written only when missing or pointing
# elsewhere).
bash scripts/install-url-handler.sh build/bin/orvello || echo "run: the sign-in address handler was not registered" >&2
exec build/bin/orvello "$@"
