#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what clang-format 19
# makes of it with the root .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.hpp')
"${CLANG_FORMAT:-clang-format-19}" --dry-run --Werror "${files[@]}"
echo "clang-format: ${#files[@]} files clean"
