#!/usr/bin/env bash
# The optimised tree (build/release), built once for three presets: the
# release workflow builds it and runs every test in it; bench and
# bench-server configure and build this same tree, so here their test presets
# are only checked to select the benchmarks this configuration must have,
# without running them (they take minutes and measure nothing on a shared
# machine). A benchmark left out of the build (a package not found) fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset release

# expect_tests PRESET NAME...: the test preset selects each NAME.
expect_tests() {
  local preset="$1" listing name
  shift
  listing="$(ctest --preset "$preset" -N | grep -E '^ *Test +#[0-9]+: ')"
  echo "ctest --preset ${preset} selects:"
  echo "$listing"
  for name in "$@"; do
    if ! grep -qE "Test +#[0-9]+: ${name}\$" <<<"$listing"; then
      echo "ctest --preset ${preset} does not select ${name}" >&2
      return 1
    fi
  done
}
expect_tests bench service_benchmarks service_benchmarks_plot postgres_benchmarks
expect_tests bench-server recipientd_store_benchmarks recipientd_server_benchmark
