#!/usr/bin/env bash
# The operator console in headless Chromium: the browser workflow reuses the
# release tree that the release step built (no tree of its own), installs the
# tests' npm packages as their lockfile pins them, and runs the tests. CI has
# chromium, node and npm (.ci/packages.txt), so a configure that left the
# browser tests out fails here.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset release >/dev/null
if ! ctest --preset browser -N | grep -qE 'Test +#[0-9]+: recipientd\.browser\.console$'; then
  echo "the release tree has no browser tests: chromium, node or npm was not found at configure" >&2
  exit 1
fi
cmake --workflow --preset browser
