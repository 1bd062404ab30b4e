#!/usr/bin/env bash
# The tests labelled concurrency under ThreadSanitizer; a report halts the
# test's process with a failure status, so ctest fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset tsan
