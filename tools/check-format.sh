#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format 19
# makes of it with the root .clang-format, and when there is nothing to check
# (git missing, not a git checkout, or no C++ file selected).
set -euo pipefail
cd "$(dirname "$0")/.."
# Assigned first, so that a failing git fails the script (set -e does not
# see the status of a process substitution).
listing="$(git ls-files -- '*.cpp' '*.hpp')"
mapfile -t files <<<"$listing"
if [[ -z "$listing" || ${#files[@]} -eq 0 ]]; then
  echo "clang-format: git ls-files selected no C++ file: nothing was checked" >&2
  exit 1
fi
"${CLANG_FORMAT:-clang-format-19}" --dry-run --Werror "${files[@]}"
echo "clang-format: ${#files[@]} files clean"
