#!/usr/bin/env bash
# The PostgreSQL store against real PostgreSQL 15 servers that its tests start
# and stop themselves (as the postgres system user when run as root). Under
# CI=true a test that cannot reach its server fails instead of skipping.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset postgres
