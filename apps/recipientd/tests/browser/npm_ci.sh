#!/usr/bin/env bash
# Installs the browser tests' npm packages, exactly as package-lock.json
# pins them, into FOLDER (the build tree's copy of this folder): skipped when
# they are already there as the lockfile says. Fails first when the lockfile
# names a registry or any other URL (.npmrc keeps `resolved` out of it).
#   npm_ci.sh FOLDER
set -euo pipefail
cd "$1"
if grep -nE '"resolved"|https?://' package-lock.json >&2; then
  echo "package-lock.json names a registry or a URL (the lines above): it must not" >&2
  exit 1
fi
if [[ -f node_modules/.package-lock.json ]] &&
  node -e '
    const fs = require("fs");
    const wanted = JSON.parse(fs.readFileSync("package-lock.json")).packages;
    const have = JSON.parse(fs.readFileSync("node_modules/.package-lock.json")).packages;
    const same = Object.entries(wanted).every(([path, entry]) => path === "" ||
      (have[path] && have[path].version === entry.version && have[path].integrity === entry.integrity));
    process.exit(same ? 0 : 1);'; then
  echo "the browser tests' npm packages are installed as package-lock.json pins them"
  exit 0
fi
if ! npm ci --no-audit --no-fund; then
  echo "npm ci could not install puppeteer-core and axe-core: npm needs its registry (or a cache" \
    "that holds them) once; nothing else of the build needs the network" >&2
  exit 1
fi
