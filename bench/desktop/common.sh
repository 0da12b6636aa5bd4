# Sourced by the desktop benchmarks' run.sh (bench/idle, bench/memory,
# bench/startup), from the repository's root.
#
# desktop_build [TARGET...] builds the application optimised (build-bench/,
# with its pages and camera helper), this folder's programs (the reference, a
# bare WebKitGTK window (bare_web_view.cpp), and bench_window_tool) and the
# benchmark's own TARGETs. With
# ORVELLO_BENCH_BUILD set to another build folder holding them (the test
# command's, which runs each road once), it builds nothing and uses that.
#
# desktop_session MEASUREMENT SUBJECT [ARGUMENT...] runs
# bench/desktop/session.sh in a setting of its own, the same for the
# application and the reference: a private network namespace with only its
# loopback (so the camera helper's fixed port meets no other copy), a private
# D-Bus session with its own unlocked keyring (tests/support/with-keyring.sh,
# whose fresh home folder the subject starts with) and a headless display
# (with-display.sh). SUBJECT
# is "app" or "bare". Its standard output is the session's result lines; a
# session that could not measure (the program did not start, its window did
# not map, the camera helper did not start) ends with status 2 and says why.
source scripts/toolchain.sh
desktop_bench_root=$PWD

desktop_build() {
  if [[ $(id -u) != 0 ]]; then
    echo "bench: the desktop benchmarks need root for their private network namespace" >&2
    exit 2
  fi
  # A build made elsewhere (the test command's) is used as it is.
  [[ -z ${ORVELLO_BENCH_BUILD:-} ]] || return 0
  configure build-bench -DCMAKE_BUILD_TYPE=Release -DORVELLO_TESTS=OFF -Wno-dev --log-level=ERROR >/dev/null
  nice cmake --build build-bench -j3 --target orvello bench_bare_web_view bench_window_tool "$@" >/dev/null
}

# The display is started outside the namespace: an X server started inside
# one sees none of the other servers' abstract sockets, so it may take a
# display number another server holds and replace that server's socket
# file. Its clients inside reach it by that file. The session bus listens
# on an abstract socket, so the keyring starts inside (it hides the display
# from its daemon, so the session gets it back by name).
desktop_session() {
  tests/support/with-display.sh unshare -n bash -c \
    'ip link set lo up && exec tests/support/with-keyring.sh env DISPLAY="$DISPLAY" "$@"' session \
    env ORVELLO_BENCH_BUILD="${ORVELLO_BENCH_BUILD:-$desktop_bench_root/build-bench}" bash bench/desktop/session.sh "$@"
}

# desktop_rounds WORK ROUNDS MEASUREMENT [ARGUMENT...] runs ROUNDS rounds of
# the measurement, in each the application and the bare window in turn (each
# round in the other order), with their result lines in WORK/app-N and
# WORK/bare-N. A session that could not measure stops the benchmark (status 2)
# with what it said.
desktop_rounds() {
  local work=$1 rounds=$2 round subject
  shift 2
  for round in $(seq "$rounds"); do
    local order=(app bare)
    ((round % 2)) || order=(bare app)
    for subject in "${order[@]}"; do
      desktop_session "$1" "$subject" "${@:2}" >"$work/$subject-$round" 2>"$work/$subject-$round.err" || {
        echo "bench: round $round of the $subject did not run:" >&2
        cat "$work/$subject-$round.err" >&2
        exit 2
      }
    done
  done
}

# desktop_median_of WORK ROUNDS SUBJECT KEY: the median of KEY's values over
# the rounds of SUBJECT.
desktop_median_of() {
  local round values=()
  for round in $(seq "$2"); do values+=("$(desktop_value "$1/$3-$round" "$4")"); done
  desktop_median "${values[@]}"
}

# The median of the numbers given as arguments.
desktop_median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The value of KEY in a session's result lines ("KEY VALUE").
desktop_value() {
  awk -v key="$2" '$1 == key { print $2; exit }' "$1"
}

desktop_load() {
  echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
