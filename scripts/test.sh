#!/usr/bin/env bash
# Sets up, builds the whole project with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the test suite. First the layer and
# format checks, and the build of the run command (scripts/run.sh), in its
# own folder build/ that the run command then reuses, so a change that breaks
# the optimised build fails here too. `ctest --test-dir build-tests -LE e2e`
# runs the unit tests alone.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
python3 scripts/check-layers.py
bash scripts/check-format.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLO_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)" --target orvello orvello-vault
# A short run of the request parser's fuzzer from its seed corpus, as a smoke
# test: a crash or a failed check fails the test command. clang 16 builds it
# in its own folder; the corpus it grows stays there.
CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLO_FUZZ=ON \
  -DORVELLO_TESTS=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzz_http_parser
rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus
cp tests/fuzz/corpus/http_parser/* build-fuzz/corpus/
if ! build-fuzz/bin/fuzz_http_parser -max_total_time=5 -max_len=4096 build-fuzz/corpus >build-fuzz/fuzz.log 2>&1; then
  tail -n 60 build-fuzz/fuzz.log
  echo "test: the request parser's fuzzer failed (build-fuzz/fuzz.log)" >&2
  exit 1
fi
echo "test: request parser fuzzed for 5 s without a failure"

# The outside clients of the agent gateway's end-to-end tests, as locked.
npm ci --prefix tests/e2e --no-audit --no-fund --loglevel=error
# The pages (web/): their packages as locked, the type check, and their Node
# tests, which build the pages and check them against the asset server's
# content security policy.
npm ci --prefix web --no-audit --no-fund --loglevel=error
npm --prefix web run check
npm --prefix web test
cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=Debug -DORVELLO_SANITIZE=ON -DORVELLO_TESTS=ON >/dev/null
cmake --build build-tests -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-tests -j "$(nproc)" --output-on-failure --timeout 600
