#!/usr/bin/env bash
# The clang preset, configured and built whole with clang 19 and warnings as
# errors (PostgreSQL store and benchmarks included). Its tests are not run
# here: the asan step runs every one of them built by clang 19. The tidy step
# reads this tree's compile database.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --preset clang
cmake --build --preset clang
