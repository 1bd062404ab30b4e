#!/usr/bin/env bash
# The change feed's figures, in memory and, when recipientd has the
# PostgreSQL store and the test server script finds PostgreSQL 15, on a
# private PostgreSQL server: the feed's throughput to one consumer reading
# pages of 1000 (median of 3 reads of the whole feed, after FILL merges,
# default 100000), the latency from a merge's 2xx to its entry at a consumer
# waiting at the newest entry (500 merges, one every 5 ms), and, given a
# recipientd built without the feed, the merge throughput of both in
# alternate wrk runs (paired_runs.sh) and its ratio.
#   feed_bench.sh RECIPIENTD FEED_BENCH OUTPUT_DIR [BASELINE_RECIPIENTD [SECONDS [PAIRS]]]
# THREADS (default 8), CONNECTIONS (default 128) and WRK_THREADS (default 6)
# set the load.
set -euo pipefail
program=$1
feed_bench=$2
out=$3
baseline_program=${4:-}
seconds=${5:-5}
pairs=${6:-3}
here=$(cd "$(dirname "$0")" && pwd)
threads=${THREADS:-8}
connections=${CONNECTIONS:-128}
wrk_threads=${WRK_THREADS:-6}
fill=${FILL:-100000}
pg_script="$here/../../../crates/postgres/tests/pg_test_server.sh"
mkdir -p "$out"
pids=()
databases=()
cleanup() {
  local pid dir
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
  for dir in "${databases[@]}"; do
    bash "$pg_script" stop "$dir" >/dev/null 2>&1 || true
  done
  databases=()
}
trap cleanup EXIT
# shellcheck source=../tests/support/start_recipientd.sh
source "$here/../tests/support/start_recipientd.sh"
# shellcheck source=paired_runs.sh
source "$here/paired_runs.sh"

# database NAME: a fresh PostgreSQL server; sets conninfo.
database() {
  local dir="$out/db-$1"
  bash "$pg_script" stop "$dir" >/dev/null 2>&1 || true
  conninfo=$(bash "$pg_script" start "$dir")
  databases+=("$dir")
}

# figures STORE_LABEL [recipientd arguments...]: throughput and latency of
# one server.
figures() {
  local label=$1
  shift
  start_recipientd "$program" "$out/feed_$label.out" "$out/feed_$label.err" --threads "$threads" "$@"
  pids+=("$server_pid")
  "$feed_bench" fill "$port" "$fill"
  local runs=()
  for _ in 1 2 3; do
    runs+=("$("$feed_bench" throughput "$port" | tee -a "$out/feed_$label.txt" |
      sed -E 's/.*: ([0-9]+) entries\/s/\1/')")
  done
  local rate
  rate=$(printf '%s\n' "${runs[@]}" | median)
  echo "  $label: feed throughput, limit=1000, one consumer: $rate entries/s (median of 3)"
  echo "  $label: $("$feed_bench" latency "$port" 500 5 | tee -a "$out/feed_$label.txt")"
  cleanup
}

say() { echo "$@"; }
say "The change feed (feed_bench.sh, $threads server threads):"
figures memory
postgres=0
if "$program" --store 'host=/nonexistent' --listen 127.0.0.1:0 2>&1 | grep -q 'without PostgreSQL'; then
  say "  postgres: skipped, this recipientd was built without the PostgreSQL store"
elif ! database feed; then
  say "  postgres: skipped, no PostgreSQL server could be started"
else
  postgres=1
  figures postgres --store "$conninfo"
fi

if [[ -z $baseline_program ]]; then
  exit 0
fi
say "Merges with the feed against a recipientd without it ($baseline_program), paired runs:"
# ratio_of NAME LABEL: the merge ratio of paired_runs NAME against its goal.
ratio_of() {
  local base with r
  base=$(cut -d' ' -f1 "$out/${1}_merge.dat" | median)
  with=$(cut -d' ' -f2 "$out/${1}_merge.dat" | median)
  r=$(ratio "$with" "$base")
  echo "  $2: merge POST with the feed / without (medians $with / $base): $r [>= 0.90] $(verdict "$r" 0.90)"
}
start_recipientd "$baseline_program" "$out/base_memory.out" /dev/null --threads "$threads"
pids+=("$server_pid")
without="http://127.0.0.1:$port"
start_recipientd "$program" "$out/with_memory.out" /dev/null --threads "$threads"
pids+=("$server_pid")
with="http://127.0.0.1:$port"
seed='{"github": {"github_id": "gh-1", "github_login": "octocat", "discord_username": "octo"}}'
curl -sf -o /dev/null -X POST "$without/v1/merges" -d "$seed"
curl -sf -o /dev/null -X POST "$with/v1/merges" -d "$seed"
paired_runs feed_memory "$without" "$with" "without the feed" "with the feed"
cleanup
ratio_of feed_memory "memory"
if ((postgres)); then
  database base
  base_conninfo=$conninfo
  database with
  start_recipientd "$baseline_program" "$out/base_postgres.out" /dev/null --threads "$threads" \
    --store "$base_conninfo"
  pids+=("$server_pid")
  without="http://127.0.0.1:$port"
  start_recipientd "$program" "$out/with_postgres.out" /dev/null --threads "$threads" \
    --store "$conninfo"
  pids+=("$server_pid")
  with="http://127.0.0.1:$port"
  curl -sf -o /dev/null -X POST "$without/v1/merges" -d "$seed"
  curl -sf -o /dev/null -X POST "$with/v1/merges" -d "$seed"
  paired_runs feed_postgres "$without" "$with" "without the feed" "with the feed"
  cleanup
  ratio_of feed_postgres "postgres"
fi
