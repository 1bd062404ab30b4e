#!/usr/bin/env bash
# Checks that the OpenAPI document describes exactly the routes the server
# has, each with who may call it: the paths, methods and x-recipientd-access
# under `paths:` against `recipientd --routes`; that every operation that
# needs a key documents its 401 and 403, and that every open one says
# `security: []` (the document's default is the bearer key).
#   check_openapi.sh RECIPIENTD OPENAPI_YAML
set -euo pipefail
program=$1
document=$2

served=$("$program" --routes | sort)
# One line per operation: "METHOD PATH ACCESS STATUSES SECURITY".
operations=$(awk '
  BEGIN { access = "-"; statuses = ""; security = "default" }
  function flush() {
    if (method != "") print toupper(method) " " path " " access " " (statuses == "" ? "-" : statuses) " " security
    method = ""; access = "-"; statuses = ""; security = "default"
  }
  /^paths:/ { in_paths = 1; next }
  /^[^ ]/ { if (in_paths) flush(); in_paths = 0 }
  in_paths && /^  \/[^ ]*:$/ { flush(); path = $1; sub(/:$/, "", path); next }
  in_paths && /^    (get|put|post|delete|patch|head|options):/ {
    flush(); method = $1; sub(/:$/, "", method); next
  }
  in_paths && /^    [a-z]+:/ { flush(); next }
  in_paths && method != "" && /^      x-recipientd-access:/ { access = $2 }
  in_paths && method != "" && /^      security: \[\]/ { security = "none" }
  in_paths && method != "" && /^      security: \[\{\}/ { security = "optional" }
  in_paths && method != "" && /^        .(401|403).:/ { s = $1; gsub(/[^0-9]/, "", s); statuses = statuses s }
  END { flush() }' "$document")
documented=$(echo "$operations" | awk '{ print $1, $2, $3 }' | sort)

failed=0
if [[ "$served" != "$documented" ]]; then
  echo "the OpenAPI document $document and the server's routes differ:" >&2
  diff <(echo "$documented") <(echo "$served") | sed 's/^</  only in the document:/; s/^>/  only in the server:/' >&2
  failed=1
fi
while read -r method path access statuses security; do
  case $access in
    open) [[ $security == none ]] || { echo "$method $path is open but lacks 'security: []'" >&2; failed=1; } ;;
    open-or-admin)
      [[ $security == optional && $statuses == 401403 ]] ||
        { echo "$method $path: an optional key needs 'security: [{}, {bearerKey: []}]', 401 and 403" >&2; failed=1; } ;;
    *)
      [[ $security == default && $statuses == 401403 ]] ||
        { echo "$method $path needs a key: it must keep the default security and document 401 and 403" >&2; failed=1; } ;;
  esac
done <<<"$operations"
((failed == 0)) || exit 1
echo "the OpenAPI document names the server's $(echo "$served" | wc -l) routes and who may call them"
