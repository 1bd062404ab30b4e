#!/usr/bin/env bash
# The cost of keys: snapshot GETs and merges of a server started with --keys,
# each request with a writer's key, against the same of a server without
# keys, both at the same --threads, in alternate runs (anonymous, then with
# the key) so that the machine's load falls on both alike. Prints the
# figures of each pair and the ratios of the medians.
#   auth_cost.sh RECIPIENTD OUTPUT_DIR [SECONDS [PAIRS]]
# THREADS (default 8), CONNECTIONS (default 128) and WRK_THREADS (default 6)
# set the load.
set -euo pipefail
program=$1
out=$2
seconds=${3:-5}
pairs=${4:-3}
here=$(cd "$(dirname "$0")" && pwd)
threads=${THREADS:-8}
connections=${CONNECTIONS:-128}
wrk_threads=${WRK_THREADS:-6}
mkdir -p "$out"
anonymous_pid=
keyed_pid=
cleanup() {
  for pid in $anonymous_pid $keyed_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  anonymous_pid=
  keyed_pid=
}
trap cleanup EXIT
# shellcheck source=../tests/support/start_recipientd.sh
source "$here/../tests/support/start_recipientd.sh"
# shellcheck source=paired_runs.sh
source "$here/paired_runs.sh"

"$program" --new-key bench writer >"$out/auth_key" 2>/dev/null
key=$(head -n 1 "$out/auth_key")
tail -n 1 "$out/auth_key" >"$out/auth_keys"
rm -f "$out/auth_key"
header="Authorization: Bearer $key"

start_recipientd "$program" "$out/anonymous.out" /dev/null --threads "$threads"
anonymous_pid=$server_pid
anonymous="http://127.0.0.1:$port"
start_recipientd "$program" "$out/keyed.out" /dev/null --threads "$threads" --keys "$out/auth_keys"
keyed_pid=$server_pid
keyed="http://127.0.0.1:$port"
seed='{"github": {"github_id": "gh-1", "github_login": "octocat", "discord_username": "octo"}}'
curl -sf -o /dev/null -X POST "$anonymous/v1/merges" -d "$seed"
curl -sf -o /dev/null -X POST "$keyed/v1/merges" -H "$header" -d "$seed"

paired_runs auth "$anonymous" "$keyed" anonymous "with a key" -H "$header"
cleanup

paired_ratios auth "with a key / anonymous" "$threads"
