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

# rps BASE PATH [wrk args...]: requests per second of one run; non-2xx
# answers count as failures of the run.
rps() {
  local base=$1 path=$2
  shift 2
  local report
  report=$(wrk -t "$wrk_threads" -c "$connections" -d "${seconds}s" "$@" "$base$path")
  if grep -q 'Non-2xx' <<<"$report"; then
    echo "non-2xx answers from $base$path" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { printf "%.0f\n", $2 }' <<<"$report"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

for kind in snapshot merge; do
  if [[ $kind == snapshot ]]; then args=(/v1/recipients/octocat); else args=(/v1/merges -s "$here/merge.lua"); fi
  : >"$out/auth_$kind.dat"
  for pair in $(seq "$pairs"); do
    plain=$(rps "$anonymous" "${args[@]}")
    with_key=$(rps "$keyed" "${args[@]}" -H "$header")
    echo "$plain $with_key" >>"$out/auth_$kind.dat"
    echo "  $kind pair $pair: anonymous $plain req/s, with a key $with_key req/s"
  done
done
cleanup

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r >= g ? "met" : "MISSED") }'; }
s_plain=$(cut -d' ' -f1 "$out/auth_snapshot.dat" | median)
s_key=$(cut -d' ' -f2 "$out/auth_snapshot.dat" | median)
m_plain=$(cut -d' ' -f1 "$out/auth_merge.dat" | median)
m_key=$(cut -d' ' -f2 "$out/auth_merge.dat" | median)
r=$(ratio "$s_key" "$s_plain")
echo "  snapshot GET with a key / anonymous at --threads $threads (medians $s_key / $s_plain): $r [>= 0.90] $(verdict "$r" 0.90)"
r=$(ratio "$m_key" "$m_plain")
echo "  merge POST with a key / anonymous at --threads $threads (medians $m_key / $m_plain):   $r [>= 0.85] $(verdict "$r" 0.85)"
