#!/usr/bin/env bash
# Checks that a committed SVG is what Graphviz's dot makes of its committed
# source, so that the picture never drifts from the source it is drawn from.
# Without dot it says so and exits 77, which ctest reports as skipped; under
# CI=true, where dot is installed (.ci/packages.txt), that fails instead.
#   check_diagram.sh SOURCE.dot DRAWN.svg
set -euo pipefail
if (($# != 2)); then
  echo "usage: check_diagram.sh SOURCE.dot DRAWN.svg" >&2
  exit 2
fi
source=$1
drawn=$2
if ! command -v dot >/dev/null; then
  if [[ ${CI:-} == true ]]; then
    echo "dot is not installed, and CI must check $drawn (Debian: apt-get install graphviz)" >&2
    exit 1
  fi
  echo "skipped: dot is not installed, so $drawn is not compared with $source" \
    "(Debian: apt-get install graphviz)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dot -Tsvg "$source" -o "$work/drawn.svg"
if ! cmp -s "$work/drawn.svg" "$drawn"; then
  echo "$drawn is not what $(dot -V 2>&1) makes of $source; draw it again:" >&2
  echo "  dot -Tsvg $source -o $drawn" >&2
  diff "$drawn" "$work/drawn.svg" | head -n 20 >&2 || true
  exit 1
fi
echo "$drawn is what $(dot -V 2>&1) makes of $source"
