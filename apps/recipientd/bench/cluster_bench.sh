#!/usr/bin/env bash
# recipientd on the Patroni cluster of deploy/cluster against recipientd on
# one PostgreSQL server, under wrk over the loopback, each run bounded:
#   - merges and snapshot GETs with 1, 2 and 4 instances on the cluster
#     (one wrk per instance, at once; their requests per second summed), as
#     ratios to one instance on a single server;
#   - snapshot GETs from standbys (--read-from standby) with 1 and 2
#     instances, as ratios to the same number reading from the primary;
#   - one instance's merges with synchronous replication against the same
#     with it off (asynchronous standbys).
#   cluster_bench.sh RECIPIENTD CLUSTER_SH OUTPUT_DIR [SECONDS]
# CONNECTIONS (default 32) and WRK_THREADS (default 2) are per wrk.
set -euo pipefail
program=$1
cluster_sh=$2
out=$3
seconds=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
connections=${CONNECTIONS:-32}
wrk_threads=${WRK_THREADS:-2}
mkdir -p "$out"
pg_script="$here/../../../crates/postgres/tests/pg_test_server.sh"
pg_dir=$(mktemp -d "${TMPDIR:-/tmp}/service-bench-pg.XXXXXX")
cluster_dir="$(mktemp -u "${TMPDIR:-/tmp}/service-bench-cluster.XXXXXX")"
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  bash "$pg_script" stop "$pg_dir" >/dev/null 2>&1 || true
  rm -rf "$pg_dir"
  "$cluster_sh" down "$cluster_dir" || true
}
trap cleanup EXIT
# shellcheck source=../tests/support/start_recipientd.sh
source "$here/../tests/support/start_recipientd.sh"

seed() {  # URL: the recipient the GETs read
  curl -sf -o /dev/null -X POST "$1/v1/merges" -H 'Content-Type: application/json' \
    -d '{"github": {"github_id": "gh-1", "github_login": "octocat", "discord_username": "octo"}}'
}

# load NAME KIND URL...: one wrk per URL at once (KIND merge or get); prints
# the summed requests per second and keeps each report.
load() {
  local name=$1 kind=$2 index=0 pids=() url
  shift 2
  for url in "$@"; do
    index=$((index + 1))
    if [[ $kind == merge ]]; then
      wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" -s "$here/cluster_merge.lua" \
        "$url" -- "$name-$index" >"$out/$name-$index.txt" &
    else
      wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" "$url/v1/recipients/octocat" \
        >"$out/$name-$index.txt" &
    fi
    pids+=($!)
  done
  wait "${pids[@]}"
  awk '/^Requests\/sec:/ { sum += $2 } /Non-2xx or 3xx responses:/ { bad += $NF }
       END { printf "%.0f %d\n", sum, bad }' "$out/$name"-*.txt
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

# One instance on one server.
conninfo=$(bash "$pg_script" start "$pg_dir")
start_recipientd "$program" "$out/single.out" /dev/null --threads 4 --pool-size 8 \
  --store "$conninfo"
base="http://127.0.0.1:$port"
seed "$base"
read -r single_merge _ <<<"$(load single-merge merge "$base")"
read -r single_get _ <<<"$(load single-get get "$base")"
kill -TERM "$server_pid"
wait "$server_pid" 2>/dev/null || true
server_pid=
bash "$pg_script" stop "$pg_dir" >/dev/null

# Six instances on the cluster: four read from the primary, two from standbys.
"$cluster_sh" up "$cluster_dir" --recipientd "$program" --instances 6 --threads 4 \
  --pool-size 8 --read-from primary,primary,primary,primary,standby,standby >/dev/null
# shellcheck disable=SC1091
source "$cluster_dir/cluster.env"
urls=("$RECIPIENTD_URL_1" "$RECIPIENTD_URL_2" "$RECIPIENTD_URL_3" "$RECIPIENTD_URL_4")
standby_urls=("$RECIPIENTD_URL_5" "$RECIPIENTD_URL_6")
seed "${urls[0]}"
sleep 1  # the standbys replay it

report="$out/cluster_report.txt"
{
  echo "single server, one instance: merge ${single_merge}/s, snapshot GET ${single_get}/s"
  echo "cluster (3 nodes, synchronous), ratios to the single server:"
  for count in 1 2 4; do
    read -r merges bad_m <<<"$(load "merge-$count" merge "${urls[@]:0:count}")"
    read -r gets bad_g <<<"$(load "get-$count" get "${urls[@]:0:count}")"
    echo "  $count instance(s): merge ${merges}/s ($(ratio "$merges" "$single_merge")x," \
      "non-2xx $bad_m), snapshot GET from the primary ${gets}/s" \
      "($(ratio "$gets" "$single_get")x, non-2xx $bad_g)"
    eval "primary_get_$count=$gets"
  done
  for count in 1 2; do
    read -r gets bad_g <<<"$(load "standby-get-$count" get "${standby_urls[@]:0:count}")"
    primary_var="primary_get_$count"
    echo "  $count instance(s) reading from standbys: snapshot GET ${gets}/s" \
      "($(ratio "$gets" "$single_get")x the single server, $(ratio "$gets" "${!primary_var}")x" \
      "the same from the primary, non-2xx $bad_g)"
  done
  read -r sync_merges _ <<<"$(load sync-merge merge "${urls[0]}")"
  "$cluster_sh" sync "$cluster_dir" off
  sleep 3  # Patroni clears synchronous_standby_names within a loop or two
  read -r async_merges _ <<<"$(load async-merge merge "${urls[0]}")"
  "$cluster_sh" sync "$cluster_dir" on
  echo "  one instance's merges: synchronous ${sync_merges}/s, asynchronous ${async_merges}/s" \
    "(synchronous costs $(ratio "$async_merges" "$sync_merges")x: async/sync)"
} | tee "$report"
