#!/usr/bin/env bash
# clang-format 19 over every .cpp and .hpp of the tree; any difference fails,
# and so does a run that selects no file.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/check-format.sh
