#!/usr/bin/env bash
# What consumers waiting on the change feed cost writers: merges (wrk,
# merge.lua) against one recipientd with no consumer and with CONSUMERS
# (default 1000) parked on GET /v1/changes?wait=30, in alternate runs, and
# then each consumer's time to see a merge (a merge every 20 ms; from its 2xx
# to its entry at every consumer). On a private PostgreSQL server when
# recipientd has the PostgreSQL store and the test server script finds
# PostgreSQL 15, in memory otherwise (STORE=memory: in memory anyway).
#   parked_consumers.sh RECIPIENTD FEED_BENCH OUTPUT_DIR [SECONDS [PAIRS]]
# The server runs on the cores SERVER_CPUS (default 0,1), the load wherever
# this script runs; THREADS (default 8), CONNECTIONS (default 128) and
# WRK_THREADS (default 6) set the server and the load.
set -euo pipefail
program=$1
feed_bench=$2
out=$3
seconds=${4:-5}
pairs=${5:-3}
here=$(cd "$(dirname "$0")" && pwd)
threads=${THREADS:-8}
connections=${CONNECTIONS:-128}
wrk_threads=${WRK_THREADS:-6}
consumers=${CONSUMERS:-1000}
server_cpus=${SERVER_CPUS:-0,1}
pg_script="$here/../../../crates/postgres/tests/pg_test_server.sh"
mkdir -p "$out"
pids=()
database_dir=
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  pids=()
  if [[ -n $database_dir ]]; then
    bash "$pg_script" stop "$database_dir" >/dev/null 2>&1 || true
  fi
  database_dir=
}
trap cleanup EXIT
# shellcheck source=../tests/support/start_recipientd.sh
source "$here/../tests/support/start_recipientd.sh"
# shellcheck source=paired_runs.sh
source "$here/paired_runs.sh"

store=()
label=memory
if [[ ${STORE:-} != memory ]] &&
  ! "$program" --store 'host=/nonexistent' --listen 127.0.0.1:0 2>&1 | grep -q 'without PostgreSQL'; then
  database_dir="$out/db-parked"
  bash "$pg_script" stop "$database_dir" >/dev/null 2>&1 || true
  if conninfo=$(bash "$pg_script" start "$database_dir"); then
    store=(--store "$conninfo")
    label=postgres
  else
    database_dir=
  fi
fi

start_recipientd "$program" "$out/parked_$label.out" "$out/parked_$label.err" \
  --threads "$threads" --max-connections 4096 "${store[@]}"
pids+=("$server_pid")
taskset -a -pc "$server_cpus" "$server_pid" >/dev/null
base="http://127.0.0.1:$port"

# merges: "REQ/S P99_MS" of one wrk run of merges.
merges() {
  local report
  report=$(wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" --latency \
    -s "$here/merge.lua" "$base/v1/merges")
  if grep -q 'Non-2xx' <<<"$report"; then
    echo "non-2xx answers to merges" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { rps = $2 }
       $1 == "99%" { v = $2; m = 1
         if (v ~ /us$/) m = 0.001; else if (v ~ /ms$/) m = 1; else if (v ~ /s$/) m = 1000
         sub(/[a-z]+$/, "", v); p99 = v * m }
       END { printf "%.0f %.2f\n", rps, p99 }' <<<"$report"
}

echo "Parked consumers against merges ($label, $threads server threads on cores $server_cpus):"
: >"$out/parked_$label.dat"
for pair in $(seq "$pairs"); do
  read -r plain plain_p99 < <(merges)
  : >"$out/parked_$label.now"
  "$feed_bench" parked "$port" "$consumers" "$((seconds + 3))" 0 0 >"$out/parked_$label.now" &
  pids+=("$!")
  # The consumers wait at the newest entry before the merges start.
  for _ in $(seq 600); do
    grep -q 'consumers waiting' "$out/parked_$label.now" && break
    sleep 0.1
  done
  sleep 1
  read -r with with_p99 < <(merges)
  wait "${pids[-1]}"
  unset 'pids[-1]'
  cat "$out/parked_$label.now" >>"$out/parked_$label.txt"
  echo "$plain $with $plain_p99 $with_p99" >>"$out/parked_$label.dat"
  echo "  pair $pair: no consumer $plain merges/s (p99 $plain_p99 ms), $consumers parked $with merges/s (p99 $with_p99 ms)"
done
m_base=$(cut -d' ' -f1 "$out/parked_$label.dat" | median)
m_with=$(cut -d' ' -f2 "$out/parked_$label.dat" | median)
p_base=$(cut -d' ' -f3 "$out/parked_$label.dat" | median)
p_with=$(cut -d' ' -f4 "$out/parked_$label.dat" | median)
r=$(ratio "$m_with" "$m_base")
echo "  $label: merges/s with $consumers parked / none (medians $m_with / $m_base): $r [>= 0.90] $(verdict "$r" 0.90)"
r=$(ratio "$p_with" "$p_base")
p_goal=$(awk -v r="$r" 'BEGIN { print (r <= 1.5 ? "met" : "MISSED") }')
echo "  $label: merge p99 with $consumers parked / none (medians $p_with / $p_base ms): $r [<= 1.50] $p_goal"
reach=$("$feed_bench" parked "$port" "$consumers" 12 200 20 | tee -a "$out/parked_$label.txt" | grep -v "consumers waiting")
echo "  $label: $reach [p99 <= 50 ms]"
