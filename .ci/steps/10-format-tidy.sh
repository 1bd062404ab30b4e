#!/usr/bin/env bash
# Formatting and static analysis: clang-format 19 and clang-tidy 19 over the
# whole tree; any difference or finding fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/check-format.sh
# .ci/run has configured build/clang, whose compile database clang-tidy
# reads; the script configures it when it is missing.
bash tools/check-tidy.sh build/clang
