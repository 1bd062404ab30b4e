#!/usr/bin/env bash
# Every libFuzzer target for a bounded time (SERVICE_FUZZ_SECONDS, 60 by
# default) on a copy of its seed corpus, two at a time. A finding fails, and
# its input is written to crates/service/fuzz/regressions/<target>/ and into the log.
set -euo pipefail
cd "$(dirname "$0")/../.."
# CI gives each target 20 s (SERVICE_FUZZ_SECONDS overrides): the targets
# still run hundreds of thousands of inputs each, and the step stays short on
# a two-core machine.
export SERVICE_FUZZ_SECONDS="${SERVICE_FUZZ_SECONDS:-20}"
cmake --workflow --preset fuzz
for executions in build/fuzz/crates/service/fuzz/runs/*/executions.txt build/fuzz/apps/*/fuzz/runs/*/executions.txt; do
  target="$(basename "$(dirname "$executions")")"
  echo "${target}: $(cat "$executions") executions without a finding"
done
