#!/usr/bin/env bash
# Drives recipientd with wrk over the loopback, each run for a bounded time,
# and reports throughput ratios against GET /healthz of the same server at
# the same connections and wrk threads, p50/p99 latency, throughput by
# server threads (plotted with gnuplot), snapshot GETs with one busy
# writer, and the cost of keys (auth_cost.sh).
#   bench_server.sh RECIPIENTD OUTPUT_DIR [SECONDS]
# CONNECTIONS (default 128) and WRK_THREADS (default 6) set the load.
set -euo pipefail
program=$1
out=$2
seconds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
connections=${CONNECTIONS:-128}
wrk_threads=${WRK_THREADS:-6}
mkdir -p "$out"
server_pid=
writer_pid=
cleanup() {
  [[ -n $writer_pid ]] && kill "$writer_pid" 2>/dev/null && wait "$writer_pid" 2>/dev/null
  if [[ -n $server_pid ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=
  writer_pid=
}
trap cleanup EXIT
# shellcheck source=../tests/support/start_recipientd.sh
source "$here/../tests/support/start_recipientd.sh"

start_server() {  # threads
  start_recipientd "$program" "$out/server.out" /dev/null --threads "$1"
  base="http://127.0.0.1:$port"
  curl -sf -o /dev/null -X POST "$base/v1/merges" \
    -d '{"github": {"github_id": "gh-1", "github_login": "octocat", "discord_username": "octo"}}'
}

# run NAME PATH [wrk args...]: one wrk run; keeps its report in NAME.txt and
# prints "requests_per_second p50_ms p99_ms non_2xx".
run() {
  local name=$1 path=$2
  shift 2
  wrk --latency -t "$wrk_threads" -c "$connections" -d "${seconds}s" "$@" "$base$path" \
    >"$out/$name.txt"
  awk '
    /^Requests\/sec:/ { rps = $2 }
    /^ +50%/ { p50 = $2 } /^ +99%/ { p99 = $2 }
    /Non-2xx or 3xx responses:/ { bad = $NF }
    function ms(t) {
      if (t ~ /us$/) { sub(/us$/, "", t); return t / 1000 }
      if (t ~ /ms$/) { sub(/ms$/, "", t); return t + 0 }
      if (t ~ /s$/) { sub(/s$/, "", t); return t * 1000 }
      return t
    }
    END { printf "%.0f %.3f %.3f %d\n", rps, ms(p50), ms(p99), bad + 0 }' "$out/$name.txt"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
verdict() { awk -v r="$1" -v g="$2" 'BEGIN { print (r >= g ? "met" : "MISSED") }'; }

report="$out/report.txt"
: >"$report"
say() { echo "$*" | tee -a "$report"; }

say "recipientd under wrk: ${connections} connections, ${wrk_threads} wrk threads, ${seconds} s a run, loopback"
say "$(nproc) cores; $(uname -sr)"

# Throughput by server threads: snapshot GETs and the health check.
echo "# threads healthz_rps snapshot_rps merge_rps" >"$out/threads.dat"
for threads in 1 2 4 8; do
  start_server "$threads"
  read -r h_rps h_p50 h_p99 h_bad < <(run "healthz_t$threads" /healthz)
  read -r s_rps s_p50 s_p99 s_bad < <(run "snapshot_t$threads" /v1/recipients/octocat)
  read -r m_rps m_p50 m_p99 m_bad < <(run "merge_t$threads" /v1/merges -s "$here/merge.lua")
  echo "$threads $h_rps $s_rps $m_rps" >>"$out/threads.dat"
  say ""
  say "--threads $threads"
  say "  GET /healthz             $h_rps req/s  p50 $h_p50 ms  p99 $h_p99 ms  non-2xx $h_bad"
  say "  GET /v1/recipients/{l}   $s_rps req/s  p50 $s_p50 ms  p99 $s_p99 ms  non-2xx $s_bad"
  say "  POST /v1/merges          $m_rps req/s  p50 $m_p50 ms  p99 $m_p99 ms  non-2xx $m_bad"
  if [[ $threads == 1 ]]; then s_rps_1=$s_rps; fi
  if [[ $threads == 8 ]]; then
    s_rps_8=$s_rps h_rps_8=$h_rps m_rps_8=$m_rps
    # Snapshot GETs while one connection merges one recipient as fast as it can.
    wrk -t 1 -c 1 -d "$((seconds + 2))s" -s "$here/writer.lua" "$base/v1/merges" \
      >"$out/writer.txt" &
    writer_pid=$!
    sleep 1
    read -r w_rps w_p50 w_p99 w_bad < <(run "snapshot_with_writer_t8" /v1/recipients/octocat)
    wait "$writer_pid" || true
    writer_pid=
    writes=$(awk '/^Requests\/sec:/ { print $2 }' "$out/writer.txt")
    say "  GET /v1/recipients/{l} with one busy writer ($writes merges/s): $w_rps req/s  p50 $w_p50 ms  p99 $w_p99 ms  non-2xx $w_bad"
  fi
  cleanup
done

say ""
say "Ratios (goal in brackets):"
r=$(ratio "$s_rps_8" "$h_rps_8"); say "  snapshot GET / healthz at --threads 8: $r [>= 0.60] $(verdict "$r" 0.60)"
r=$(ratio "$m_rps_8" "$h_rps_8"); say "  merge POST / healthz at --threads 8:   $r [>= 0.30] $(verdict "$r" 0.30)"
r=$(ratio "$s_rps_8" "$s_rps_1"); say "  snapshot GET --threads 8 / --threads 1: $r [>= 5] $(verdict "$r" 5)"
r=$(ratio "$w_rps" "$s_rps_8"); say "  snapshot GET with a busy writer / without: $r [>= 0.70] $(verdict "$r" 0.70)"

say ""
say "The cost of keys (auth_cost.sh: paired runs, anonymous then with a writer's key):"
bash "$here/auth_cost.sh" "$program" "$out" "$seconds" | tee -a "$report"

bash "$here/plot_threads.sh" "$out/threads.dat" "$out/recipientd_threads.png" "$connections"
say ""
say "plot: $out/recipientd_threads.png"
