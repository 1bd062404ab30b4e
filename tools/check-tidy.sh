#!/usr/bin/env bash
# Runs clang-tidy 19 over every .cpp of the project with the compile database
# of the clang build (configured here when missing) and fails on any finding.
#   tools/check-tidy.sh [build-dir]     default: build/clang
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/clang}"
tidy="${CLANG_TIDY:-clang-tidy-19}"

if [[ ! -f "$build/compile_commands.json" ]]; then
  cmake --preset clang >/dev/null
fi

# examples/consumer is a project of its own, built by the package check.
mapfile -t sources < <(git ls-files '*.cpp' ':!examples/consumer/*')
missing=()
for source in "${sources[@]}"; do
  grep -q "\"file\": \"$PWD/$source\"" "$build/compile_commands.json" || missing+=("$source")
done
if ((${#missing[@]})); then
  echo "not in $build/compile_commands.json (add them to the build): ${missing[*]}" >&2
  exit 1
fi

jobs="$(nproc)"
printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet 2> >(grep -v "warnings generated" >&2)
echo "clang-tidy: ${#sources[@]} files clean"
