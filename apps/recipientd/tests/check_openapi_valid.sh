#!/usr/bin/env bash
# Validates the OpenAPI document with browser/openapi_valid.mjs, run from
# FOLDER (the build tree's copy of browser/, where npm_ci.sh installs the
# packages package-lock.json pins). Without node, or without the packages
# installed there, the test is skipped (exit 77) and says how to get them;
# under CI=true it installs them (npm_ci.sh) and a missing node fails.
#   check_openapi_valid.sh NODE FOLDER OPENAPI_YAML
set -euo pipefail
node=$1
folder=$2
document=$3
here="$(cd "$(dirname "$0")" && pwd)"

if [[ -z "$node" || ! -x "$node" || ! -f "$folder/openapi_valid.mjs" ]]; then
  if [[ ${CI:-} == true ]]; then
    echo "the OpenAPI validator needs node and npm, which configure did not find" >&2
    exit 1
  fi
  echo "skipped: the OpenAPI validator needs node and npm (Debian: apt-get install nodejs npm)," \
    "found at configure"
  exit 77
fi
if [[ ${CI:-} == true ]]; then
  bash "$here/browser/npm_ci.sh" "$folder"
elif [[ ! -f "$folder/node_modules/@apidevtools/swagger-parser/package.json" ]]; then
  echo "skipped: the OpenAPI validator's npm packages are not installed in $folder;" \
    "'bash $here/browser/npm_ci.sh $folder' installs them as package-lock.json pins them"
  exit 77
fi
cd "$folder"
exec "$node" openapi_valid.mjs "$document"
