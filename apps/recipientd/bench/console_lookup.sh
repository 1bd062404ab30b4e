#!/usr/bin/env bash
# The console's figures: the time from Enter on a login to the snapshot drawn
# (p50 over 50 lookups, the page's own performance measure) with 10^5
# recipients stored, and the first view's bytes. Uses an optimised build
# tree configured with node, npm and chromium found (default build/release):
#   bash apps/recipientd/bench/console_lookup.sh [build-dir]
# RECIPIENTS and LOOKUPS change the counts.
set -euo pipefail
cd "$(dirname "$0")/../../.."
build="${1:-build/release}"
browser="$build/apps/recipientd/tests/browser"
if [[ ! -f "$browser/lookup_timing.mjs" ]]; then
  echo "$browser/lookup_timing.mjs is missing: configure $build with node, npm and chromium installed" >&2
  exit 1
fi
bash apps/recipientd/tests/browser/npm_ci.sh "$browser"
cd "$browser"
RECIPIENTD="$OLDPWD/$build/apps/recipientd/recipientd" node lookup_timing.mjs
