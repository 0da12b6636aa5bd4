#!/usr/bin/env bash
# Runs every benchmark (each run.sh builds what it needs, optimised, in
# build-bench/, prints its goal and its table, and exits 1 when it misses its
# goal, or another non-zero status when it could not run), whatever the
# others did, and ends with a summary of which met their goals. Exits 1 when
# any did not. The machine's load moves every figure: the summary line names
# it. Usage: bench/run-all.sh [benchmark folder names, default all]
set -uo pipefail
cd "$(dirname "$0")/.."
if (($#)); then
  scripts=()
  for name in "$@"; do scripts+=("bench/${name%/}/run.sh"); done
else
  scripts=(bench/*/run.sh)
fi
summary=()
status=0
for script in "${scripts[@]}"; do
  name=${script%/run.sh}
  name=${name#bench/}
  if [ ! -e "$script" ]; then
    summary+=("$(printf '%-16s %s' "$name" "no such benchmark")")
    status=1
    continue
  fi
  echo "== $name"
  bash "$script"
  code=$?
  case $code in
    0) verdict="goal met" ;;
    1) verdict="goal MISSED" ;;
    *) verdict="did not run (exit $code)" ;;
  esac
  ((code == 0)) || status=1
  summary+=("$(printf '%-16s %s' "$name" "$verdict")")
  echo
done
echo "== summary ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
printf '%s\n' "${summary[@]}"
exit $status
