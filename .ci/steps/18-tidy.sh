#!/usr/bin/env bash
# clang-tidy 19 over the sources of the library and of recipientd and the
# headers they include, with the clang tree's compile database; any finding
# fails, and so does a run that selects no file.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash tools/check-tidy.sh build/clang
