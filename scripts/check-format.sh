#!/usr/bin/env bash
# The format check: every C++ file of the tree is as clang-format (with the
# repository's .clang-format) would write it. `--fix` rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t sources < <(git ls-files --cached --others --exclude-standard '*.h' '*.cpp')
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${sources[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${sources[@]}"; then
  echo "format check: the files above differ from .clang-format (bash scripts/check-format.sh --fix)"
  exit 1
fi
echo "format check: ${#sources[@]} files as .clang-format writes them"
