#!/usr/bin/env bash
# The README's test command: every test, built with g++ and warnings as
# errors (build/default, which the package step's pipeline reuses).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset test
