#!/usr/bin/env bash
# Installs the npm packages of the browser tests and of the OpenAPI
# validator, exactly as package-lock.json pins them, into FOLDER (the build
# tree's copy of this folder): skipped when they are already there as the
# lockfile says. Fails first when the lockfile names a registry or any other
# URL (.npmrc keeps `resolved` out of it).
#   npm_ci.sh FOLDER
set -euo pipefail
cd "$1"
# A package's `funding` links (its authors' sponsor pages) are the only URLs
# the lockfile may hold: none of them says where a package comes from.
if ! node -e '
    const lock = JSON.parse(require("fs").readFileSync("package-lock.json", "utf8"));
    const named = Object.entries(lock.packages).filter(([, { funding, ...entry }]) =>
      "resolved" in entry || JSON.stringify(entry).includes("://"));
    for (const [path] of named) console.error(`  ${path}`);
    process.exit(named.length === 0 ? 0 : 1);'; then
  echo "package-lock.json names a registry or a URL in the entries above: it must not" >&2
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
  echo "the tests' npm packages are installed as package-lock.json pins them"
  exit 0
fi
if ! npm ci --no-audit --no-fund; then
  echo "npm ci could not install puppeteer-core, axe-core and swagger-parser: npm needs its" \
    "registry (or a cache that holds them) once; nothing else of the build needs the network" >&2
  exit 1
fi
