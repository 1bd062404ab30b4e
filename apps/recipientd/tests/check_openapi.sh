#!/usr/bin/env bash
# Checks that the OpenAPI document names exactly the routes the server has:
# the paths and methods under `paths:` against `recipientd --routes`.
#   check_openapi.sh RECIPIENTD OPENAPI_YAML
set -euo pipefail
program=$1
document=$2

served=$("$program" --routes | awk '{ print $1, $2 }' | sort)
documented=$(awk '
  /^paths:/ { in_paths = 1; next }
  /^[^ ]/ { in_paths = 0 }
  in_paths && /^  \/[^ ]*:$/ { path = $1; sub(/:$/, "", path); next }
  in_paths && /^    (get|put|post|delete|patch|head|options):/ {
    method = $1; sub(/:$/, "", method); print toupper(method) " " path
  }' "$document" | sort)

if [[ "$served" != "$documented" ]]; then
  echo "the OpenAPI document $document and the server's routes differ:" >&2
  diff <(echo "$documented") <(echo "$served") | sed 's/^</  only in the document:/; s/^>/  only in the server:/' >&2
  exit 1
fi
echo "the OpenAPI document names the server's $(echo "$served" | wc -l) routes"
