#!/usr/bin/env bash
# Checks that the OpenAPI document describes exactly the routes the server
# has, each with who may call it and every status it can answer: the paths,
# methods, x-recipientd-access and response statuses under `paths:` against
# `recipientd --routes`; that every schema with properties has its
# `required` list (or says why not); that every operation that
# needs a key documents its 401 and 403, and that every open one says
# `security: []` (the document's default is the bearer key); and that the
# error body's `kind` enum is exactly the kinds the server can send: those of
# the refusals' table (http/refusal.hpp), of the store answers' table
# (handlers/store_answers.hpp) and the few an error_response names itself.
#   check_openapi.sh RECIPIENTD OPENAPI_YAML SOURCE_DIR
set -euo pipefail
program=$1
document=$2
sources=$3

served=$("$program" --routes | sort)
# One line per operation: "METHOD PATH ACCESS KEY-STATUSES SECURITY ALL-STATUSES".
operations=$(awk '
  BEGIN { access = "-"; statuses = ""; security = "default"; all = "" }
  function flush() {
    if (method != "") print toupper(method) " " path " " access " " (statuses == "" ? "-" : statuses) " " security " " (all == "" ? "-" : all)
    method = ""; access = "-"; statuses = ""; security = "default"; all = ""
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
  in_paths && method != "" && /^        .[0-9][0-9][0-9].:/ { s = $1; gsub(/[^0-9]/, "", s); all = all " " s }
  END { flush() }' "$document")
# The statuses of each operation, ascending and comma-separated, as --routes prints them.
documented=$(echo "$operations" | while read -r method path access _ _ all; do
  echo "$method $path $access $(echo "$all" | tr ' ' '\n' | sort -n | paste -sd, -)"
done | sort)

failed=0
if [[ "$served" != "$documented" ]]; then
  echo "the OpenAPI document $document and the server's routes differ:" >&2
  diff <(echo "$documented") <(echo "$served") | sed 's/^</  only in the document:/; s/^>/  only in the server:/' >&2
  failed=1
fi
while read -r method path access statuses security _; do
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
# Every object schema with properties lists the members always present; an
# input schema whose members all take defaults says so with
# `x-recipientd-all-optional: true` instead.
missing_required=$(awk '
  function flush() { if (name != "" && has_properties && !has_required) print name; has_properties = has_required = 0 }
  /^components:/ { in_components = 1 }
  in_components && /^  schemas:/ { in_schemas = 1; next }
  in_schemas && /^  [a-z]/ { flush(); in_schemas = 0 }
  in_schemas && /^    [A-Za-z]+:/ { flush(); name = $1; sub(/:$/, "", name); next }
  in_schemas && /^      properties:/ { has_properties = 1 }
  in_schemas && /^      (required:|x-recipientd-all-optional: true)/ { has_required = 1 }
  END { flush() }' "$document")
if [[ -n "$missing_required" ]]; then
  echo "schemas without a required list: $missing_required" >&2
  failed=1
fi
# The `kind` enum of the Error schema, one a line, against the kinds of the code.
documented_kinds=$(awk '
  /^    Error:/ { in_error = 1; next }
  in_error && /^    [A-Za-z]/ { in_error = 0 }
  in_error && /^            kind:/ { in_kind = 1; next }
  in_kind && /^            [a-z]/ { in_kind = 0 }
  in_kind && /^              enum:/ { in_enum = 1; next }
  in_enum && /^                - / { print $2; next }
  in_enum { in_enum = 0 }' "$document" | sort -u)
sent_kinds=$({
  grep -ohE '\.kind = "[A-Za-z]+"' "$sources/http/refusal.hpp" "$sources/handlers/store_answers.hpp"
  grep -rohE 'error_response\([0-9]+, "[A-Za-z]+"|\["kind"\] = "[A-Za-z]+"' "$sources"
} | sed -E 's/.*"([A-Za-z]+)"$/\1/' | sort -u)
if [[ -z "$sent_kinds" || "$documented_kinds" != "$sent_kinds" ]]; then
  echo "the error kinds of the OpenAPI document $document and of the server differ:" >&2
  diff <(echo "$documented_kinds") <(echo "$sent_kinds") |
    sed 's/^</  only in the document:/; s/^>/  only in the server:/' >&2
  failed=1
fi
((failed == 0)) || exit 1
echo "the OpenAPI document names the server's $(echo "$served" | wc -l) routes, who may call them, what they answer and the $(echo "$sent_kinds" | wc -l) kinds of its errors"
