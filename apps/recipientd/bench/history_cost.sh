#!/usr/bin/env bash
# The cost of history: snapshot GETs and merges of a server keeping every
# version (the default) against the same with --history-limit 1, which keeps
# only the current version (the nearest to no history the store offers:
# each save still writes its entry, and the one it replaced falls away at
# once), both in memory at the same --threads, in alternate runs. Merges
# spread over each wrk thread's own 1000 recipients, so the keep-all server's
# history grows by every merge of the whole run. Prints the figures of each
# pair and the ratios of the medians.
#   history_cost.sh RECIPIENTD OUTPUT_DIR [SECONDS [PAIRS]]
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
bounded_pid=
keeping_pid=
cleanup() {
  for pid in $bounded_pid $keeping_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  bounded_pid=
  keeping_pid=
}
trap cleanup EXIT
# shellcheck source=../tests/support/start_recipientd.sh
source "$here/../tests/support/start_recipientd.sh"
# shellcheck source=paired_runs.sh
source "$here/paired_runs.sh"

start_recipientd "$program" "$out/history_bounded.out" /dev/null --threads "$threads" \
  --history-limit 1
bounded_pid=$server_pid
bounded="http://127.0.0.1:$port"
start_recipientd "$program" "$out/history_kept.out" /dev/null --threads "$threads"
keeping_pid=$server_pid
keeping="http://127.0.0.1:$port"
seed='{"github": {"github_id": "gh-1", "github_login": "octocat", "discord_username": "octo"}}'
curl -sf -o /dev/null -X POST "$bounded/v1/merges" -d "$seed"
curl -sf -o /dev/null -X POST "$keeping/v1/merges" -d "$seed"

paired_runs history "$bounded" "$keeping" "--history-limit 1" "every version kept"
cleanup

paired_ratios history "keeping every version / --history-limit 1" "$threads"
