#!/usr/bin/env bash
# The whole tree built with clang 19 and warnings as errors (PostgreSQL store
# and benchmarks included), and every test under AddressSanitizer (leak
# checking on) and UndefinedBehaviorSanitizer. A report ends the test's
# process with a failure status (-fno-sanitize-recover=all, halt and abort on
# error), so ctest fails. The tidy step reads this tree's compile database.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset asan
