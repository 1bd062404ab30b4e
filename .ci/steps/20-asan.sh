#!/usr/bin/env bash
# Every test under AddressSanitizer (leak checking on) and
# UndefinedBehaviorSanitizer. A report ends the test's process with a failure
# status (-fno-sanitize-recover=all, halt and abort on error), so ctest fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset asan
