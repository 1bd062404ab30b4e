#!/usr/bin/env bash
# The API reference from the public headers' doc comments (Doxygen); a public
# name without a doc comment fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset docs
