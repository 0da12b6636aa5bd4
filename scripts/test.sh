#!/usr/bin/env bash
# Sets up, builds the whole project once with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the test suite; prints the wall and
# CPU time of each step and the total at the end.
#
# The one build of the project (build-tests/) serves every test: a unity
# build (cmake/Orvello.cmake) with clang 16 (scripts/toolchain.sh) at -O0,
# with line tables (-g1) for the sanitizers' stack traces. The run command
# keeps its own optimised build (scripts/run.sh). Before the build:
# the layer, unity-name and format checks, the pages' type check and tests,
# and a short fuzzing run of the request parser.
# `ctest --test-dir build-tests -LE e2e` runs the unit tests alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/toolchain.sh

declare -a step_names=() step_walls=() step_cpus=()
current_step=""
# The CPU seconds (user + system) of the children so far: `times` runs in
# this shell (in a command substitution it would count the subshell's), and
# its second line holds the children's times.
times_file=$(mktemp)
children_cpu() {
  awk 'NR == 2 {
    total = 0
    for (i = 1; i <= 2; i++) { split($i, part, "m"); sub("s", "", part[2]); total += part[1] * 60 + part[2] }
    printf "%.1f", total
  }' "$times_file"
}
summary() {
  local status=$?
  rm -f "$times_file"
  ((${#step_names[@]})) || return 0
  local wall=0 cpu=0 i
  echo
  printf 'test: %-26s %9s %9s\n' "step" "wall (s)" "CPU (s)"
  for i in "${!step_names[@]}"; do
    printf 'test: %-26s %9s %9s\n' "${step_names[$i]}" "${step_walls[$i]}" "${step_cpus[$i]}"
    wall=$(awk -v a="$wall" -v b="${step_walls[$i]}" 'BEGIN { print a + b }')
    cpu=$(awk -v a="$cpu" -v b="${step_cpus[$i]}" 'BEGIN { print a + b }')
  done
  printf 'test: %-26s %9s %9s   (%s cores)\n' "total" "$wall" "$cpu" "$(nproc)"
  ((status == 0)) || echo "test: the step \"$current_step\" failed" >&2
}
trap summary EXIT
# step NAME COMMAND...: runs the command and records its times.
step() {
  local name=$1 start cpu
  shift
  current_step=$name
  start=$(date +%s.%N)
  times >"$times_file"
  cpu=$(children_cpu)
  "$@"
  times >"$times_file"
  step_names+=("$name")
  step_walls+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')")
  step_cpus+=("$(awk -v a="$cpu" -v b="$(children_cpu)" 'BEGIN { printf "%.1f", b - a }')")
}

checks() {
  python3 scripts/check-layers.py
  python3 scripts/check-unity-names.py
  bash scripts/check-format.sh
}

# The pages (web/): their packages as locked, the type check (which also
# holds web/test/bridge_contract.ts: calls with a misspelt method or
# parameter must not compile), the lint (ESLint with the rules of hooks, no
# finding allowed), and their Node tests, which build the pages and check
# them against the asset server's content security policy. Then the outside
# clients of the agent gateway's end-to-end tests, as locked.
pages_and_clients() {
  npm ci --prefix web --no-audit --no-fund --loglevel=error
  npm --prefix web run check
  npm --prefix web run lint
  npm --prefix web test
  npm ci --prefix tests/e2e --no-audit --no-fund --loglevel=error
}

# A short run of the request parser's fuzzer from its seed corpus, as a smoke
# test: a crash or a failed check fails the test command. It builds in its
# own folder (it compiles only the parser's own sources); the corpus it grows
# stays there.
fuzz() {
  configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLO_FUZZ=ON -DORVELLO_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j "$(nproc)" --target fuzz_http_parser
  rm -rf build-fuzz/corpus && mkdir -p build-fuzz/corpus
  cp tests/fuzz/corpus/http_parser/* build-fuzz/corpus/
  if ! build-fuzz/bin/fuzz_http_parser -max_total_time=5 -max_len=4096 build-fuzz/corpus >build-fuzz/fuzz.log 2>&1; then
    tail -n 60 build-fuzz/fuzz.log
    echo "test: the request parser's fuzzer failed (build-fuzz/fuzz.log)" >&2
    return 1
  fi
  echo "test: request parser fuzzed for 5 s without a failure"
}

# A build from nothing takes about 8 GB (the test executables each link the
# whole sanitized core); a disk that fills shows only as compilers and linkers
# that crash, so a build short of room says so first.
room_for_build() {
  local free_kb
  free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
  if ((free_kb < 10 * 1024 * 1024)); then
    echo "test: only $((free_kb / 1024 / 1024)) GB free on this disk; a build from nothing takes about 8 GB, and a" \
      "full disk shows as compilers and linkers that crash" >&2
  fi
}

build() {
  room_for_build
  configure build-tests -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" -DORVELLO_SANITIZE=ON \
    -DORVELLO_TESTS=ON >/dev/null
  cmake --build build-tests -j "$(nproc)"
}

run_tests() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-tests -j "$(nproc)" --output-on-failure --timeout 600
}

step "set-up" bash scripts/setup.sh
step "checks" checks
step "pages and npm clients" pages_and_clients
step "fuzz build and run" fuzz
step "build" build
step "ctest" run_tests
