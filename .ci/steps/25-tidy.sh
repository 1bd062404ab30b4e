#!/usr/bin/env bash
# clang-tidy 19 over the sources of the library and of recipientd and the
# headers they include, with the compile database of the asan tree (clang 19,
# PostgreSQL store and benchmarks included, built whole with warnings as
# errors by the asan step, so no tree is built for clang alone); any finding
# fails, and so does a run that selects no file.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [[ ! -f build/asan/compile_commands.json ]]; then
  cmake --preset asan >/dev/null
fi
bash tools/check-tidy.sh build/asan
