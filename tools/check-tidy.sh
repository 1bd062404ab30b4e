#!/usr/bin/env bash
# Runs clang-tidy 19 over the sources of the library and of recipientd (every
# .cpp under crates/*/src and apps/*/src) with the compile database of a
# clang tree that builds each file on its own (build/tidy is configured
# here, not built, when missing; another tree must be configured already),
# several files at a time, and fails on any finding. The headers those files
# include, public and internal, are checked with them (.clang-tidy's
# HeaderFilterRegex).
#   tools/check-tidy.sh [build-dir]     default: build/tidy
# The presets build in unity mode, whose compile database names the batches
# rather than the files, so the default tree is the clang preset's with
# CMAKE_UNITY_BUILD=OFF. Needs jq besides clang-tidy. CLANG_TIDY names the
# program, TIDY_JOBS the files at a time (default: the cores this process may
# use).
#
# Tests, benchmarks, fuzz harnesses and examples are left out: they are more
# than half of the translation units, each one parses GoogleTest or Google
# Benchmark again, the code they exercise is the code checked here, and the
# sanitizer builds run them.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/tidy}"
tidy="${CLANG_TIDY:-clang-tidy-19}"
jobs="${TIDY_JOBS:-$(nproc)}"

if [[ ! -f "$build/compile_commands.json" ]]; then
  if [[ "$build" != build/tidy ]]; then
    echo "clang-tidy: $build has no compile_commands.json: configure it first" >&2
    exit 1
  fi
  cmake --preset clang -B "$build" -DCMAKE_UNITY_BUILD=OFF >/dev/null
fi

# Assigned first, so that a failing git fails the script (set -e does not
# see the status of a process substitution).
listing="$(git ls-files -- 'crates/*/src/*.cpp' 'apps/*/src/*.cpp')"
mapfile -t sources <<<"$listing"
if [[ -z "$listing" || ${#sources[@]} -eq 0 ]]; then
  echo "clang-tidy: git ls-files selected no source: nothing was checked" >&2
  exit 1
fi
missing=()
for source in "${sources[@]}"; do
  grep -qF "\"file\": \"$PWD/$source\"" "$build/compile_commands.json" || missing+=("$source")
done
if ((${#missing[@]})); then
  echo "not in $build/compile_commands.json (add them to the build, or configure it with" \
    "CMAKE_UNITY_BUILD=OFF): ${missing[*]}" >&2
  exit 1
fi

# clang-tidy checks a file once for every command that compiles it; a file
# built into two targets is checked with the first one only.
database="$(mktemp -d)"
trap 'rm -rf "$database"' EXIT
jq 'unique_by(.file)' "$build/compile_commands.json" >"$database/compile_commands.json"

# One file: its findings, if any, then one line of progress.
tidy_one() {
  local index="$1" source="$2" started=$SECONDS output status=0
  output="$("$tidy" -p "$database" --quiet "$source" 2>&1)" || status=$?
  output="$(grep -Ev '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' <<<"$output" || true)"
  if ((status != 0)); then
    printf '%s\n[%d/%d] %s: FAILED (exit %d, %d s)\n' "$output" "$index" "$total" "$source" \
      "$status" $((SECONDS - started))
    return 1
  fi
  [[ -n "$output" ]] && printf '%s\n' "$output"
  printf '[%d/%d] %s: clean (%d s)\n' "$index" "$total" "$source" $((SECONDS - started))
}
export -f tidy_one
export tidy database
export total="${#sources[@]}"

echo "clang-tidy: ${#sources[@]} files, ${jobs} at a time"
started=$SECONDS
status=0
for index in "${!sources[@]}"; do
  printf '%d\0%s\0' $((index + 1)) "${sources[index]}"
done | xargs -0 -n 2 -P "$jobs" bash -c 'tidy_one "$@"' tidy_one || status=$?
if ((status != 0)); then
  echo "clang-tidy: findings or failures above ($((SECONDS - started)) s)" >&2
  exit 1
fi
echo "clang-tidy: ${#sources[@]} files clean ($((SECONDS - started)) s)"
