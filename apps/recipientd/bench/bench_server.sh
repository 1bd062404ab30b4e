#!/usr/bin/env bash
# Drives recipientd with wrk over the loopback, each run for a bounded time,
# and reports throughput ratios against GET /healthz of the same server at
# the same connections and wrk threads, p50/p99 latency, throughput by
# server threads (plotted with gnuplot), snapshot GETs with one busy
# writer merging the recipient read, the server's CPU microseconds per
# request, and, when nginx is installed (Debian nginx-light), the same runs
# against nginx answering a fixed body of the same size: the ceiling of an
# HTTP/1.1 server here; and the costs of keys (auth_cost.sh) and of history
# (history_cost.sh).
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
nginx_dir=
cleanup() {
  [[ -n $writer_pid ]] && kill "$writer_pid" 2>/dev/null && wait "$writer_pid" 2>/dev/null
  if [[ -n $nginx_dir && -f $nginx_dir/nginx.pid ]]; then
    kill -QUIT "$(cat "$nginx_dir/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 50); do [[ -f $nginx_dir/nginx.pid ]] || break; sleep 0.1; done
  fi
  [[ -n $nginx_dir ]] && rm -rf "$nginx_dir"
  nginx_dir=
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

# The recipient read: 3 links with 2 items each.
start_server() {  # threads
  start_recipientd "$program" "$out/server.out" /dev/null --threads "$1"
  base="http://127.0.0.1:$port"
  curl -sf -o /dev/null -X POST "$base/v1/merges" \
    -d '{"github": {"github_id": "gh-1", "github_login": "octocat", "discord_username": "octo"}}'
  for link in 1 2 3; do
    curl -sf -o /dev/null -X PUT "$base/v1/links/link-$link" \
      -d "{\"link_id\": \"link-$link\", \"recipient_key\": \"octocat\", \"preferred_value\": \"wrap $link\", \"stamp\": $link}"
    for item in 1 2; do
      curl -sf -o /dev/null -X PUT "$base/v1/items/item-$link-$item" \
        -d "{\"item_id\": \"item-$link-$item\", \"link_id\": \"link-$link\", \"label\": \"label $link.$item\", \"active\": true}"
    done
  done
}

# CPU ticks (user and system) of processes, all their threads included.
cpu_ticks() {  # pid...
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$pid/stat")))
  done
  echo "$total"
}
ticks_per_second=$(getconf CLK_TCK)
# cpu_us TICKS_BEFORE TICKS_AFTER REPORT: server CPU microseconds per request.
cpu_us() {
  local requests
  requests=$(awk '/requests in/ { print $1 }' "$3")
  awk -v a="$1" -v b="$2" -v t="$ticks_per_second" -v n="$requests" \
    'BEGIN { printf "%.1f", (n > 0 ? (b - a) / t * 1e6 / n : 0) }'
}
# measured NAME PATH PIDS [wrk args...]: what `run` prints, then the CPU per request.
measured() {
  local name=$1 path=$2 pids=$3 before after result
  shift 3
  # shellcheck disable=SC2086
  before=$(cpu_ticks $pids)
  result=$(run "$name" "$path" "$@")
  # shellcheck disable=SC2086
  after=$(cpu_ticks $pids)
  echo "$result $(cpu_us "$before" "$after" "$out/$name.txt")"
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
  read -r h_rps h_p50 h_p99 h_bad h_cpu < <(measured "healthz_t$threads" /healthz "$server_pid")
  read -r s_rps s_p50 s_p99 s_bad s_cpu < <(measured "snapshot_t$threads" /v1/recipients/octocat "$server_pid")
  read -r m_rps m_p50 m_p99 m_bad m_cpu < <(measured "merge_t$threads" /v1/merges "$server_pid" -s "$here/merge.lua")
  echo "$threads $h_rps $s_rps $m_rps" >>"$out/threads.dat"
  say ""
  say "--threads $threads"
  say "  GET /healthz             $h_rps req/s  p50 $h_p50 ms  p99 $h_p99 ms  non-2xx $h_bad  CPU $h_cpu us/req"
  say "  GET /v1/recipients/{l}   $s_rps req/s  p50 $s_p50 ms  p99 $s_p99 ms  non-2xx $s_bad  CPU $s_cpu us/req"
  say "  POST /v1/merges          $m_rps req/s  p50 $m_p50 ms  p99 $m_p99 ms  non-2xx $m_bad  CPU $m_cpu us/req"
  if [[ $threads == 1 ]]; then s_rps_1=$s_rps; fi
  if [[ $threads == 8 ]]; then
    s_rps_8=$s_rps h_rps_8=$h_rps m_rps_8=$m_rps
    healthz_bytes=$(curl -s "$base/healthz" | wc -c)
    snapshot_bytes=$(curl -s "$base/v1/recipients/octocat" | wc -c)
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

# nginx on the same cores: worker processes as many as recipientd's threads,
# a fixed 200 JSON body of each response's size.
nginx_bin=$(command -v nginx || { [[ -x /usr/sbin/nginx ]] && echo /usr/sbin/nginx; } || true)
if [[ -n $nginx_bin ]]; then
  nginx_dir=$(mktemp -d)
  nginx_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  body_of() { printf '{"status":"%s"}' "$(head -c $(($1 - 13)) /dev/zero | tr '\0' x)"; }
  cat >"$nginx_dir/nginx.conf" <<EOF
worker_processes 8;
pid $nginx_dir/nginx.pid;
error_log $nginx_dir/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $nginx_dir;
  proxy_temp_path $nginx_dir;
  fastcgi_temp_path $nginx_dir;
  uwsgi_temp_path $nginx_dir;
  scgi_temp_path $nginx_dir;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:$nginx_port;
    default_type application/json;
    location = /healthz { return 200 '$(body_of "$healthz_bytes")'; }
    location / { return 200 '$(body_of "$snapshot_bytes")'; }
  }
}
EOF
  "$nginx_bin" -c "$nginx_dir/nginx.conf" -p "$nginx_dir" -e "$nginx_dir/error.log"
  for _ in $(seq 50); do [[ -s $nginx_dir/nginx.pid ]] && break; sleep 0.1; done
  nginx_master=$(cat "$nginx_dir/nginx.pid")
  nginx_pids="$nginx_master $(ps -o pid= --ppid "$nginx_master" | tr '\n' ' ')"
  base="http://127.0.0.1:$nginx_port"
  read -r nh_rps _ _ _ nh_cpu < <(measured nginx_healthz /healthz "$nginx_pids")
  read -r ns_rps _ _ _ ns_cpu < <(measured nginx_snapshot /v1/recipients/octocat "$nginx_pids")
  read -r nm_rps _ _ _ nm_cpu < <(measured nginx_merge /v1/merges "$nginx_pids" -s "$here/merge.lua")
  say ""
  say "nginx (8 workers, fixed bodies of $healthz_bytes and $snapshot_bytes bytes):"
  say "  /healthz $nh_rps req/s CPU $nh_cpu us/req; snapshot-sized $ns_rps req/s CPU $ns_cpu us/req; POST $nm_rps req/s CPU $nm_cpu us/req"
  say "recipientd --threads 8 as a share of nginx (goal in brackets):"
  r=$(ratio "$h_rps_8" "$nh_rps"); say "  GET /healthz:                     $r [>= 0.70] $(verdict "$r" 0.70)"
  r=$(ratio "$s_rps_8" "$ns_rps"); say "  GET snapshot (3 links, 6 items): $r [>= 0.50] $(verdict "$r" 0.50)"
  r=$(ratio "$m_rps_8" "$nm_rps"); say "  POST /v1/merges, varying logins: $r [>= 0.25] $(verdict "$r" 0.25)"
else
  say ""
  say "nginx not found (Debian: apt-get install nginx-light): no nginx-relative figures"
fi

say ""
say "Ratios (goal in brackets):"
r=$(ratio "$s_rps_8" "$h_rps_8"); say "  snapshot GET / healthz at --threads 8: $r [>= 0.60] $(verdict "$r" 0.60)"
r=$(ratio "$m_rps_8" "$h_rps_8"); say "  merge POST / healthz at --threads 8:   $r [>= 0.30] $(verdict "$r" 0.30)"
r=$(ratio "$s_rps_8" "$s_rps_1"); say "  snapshot GET --threads 8 / --threads 1: $r [>= 5] $(verdict "$r" 5)"
r=$(ratio "$w_rps" "$s_rps_8"); say "  snapshot GET with a busy writer / without: $r [>= 0.70] $(verdict "$r" 0.70)"

say ""
say "The cost of keys (auth_cost.sh: paired runs, anonymous then with a writer's key):"
bash "$here/auth_cost.sh" "$program" "$out" "$seconds" | tee -a "$report"
say ""
say "The cost of history (history_cost.sh: paired runs, --history-limit 1 then every version kept):"
bash "$here/history_cost.sh" "$program" "$out" "$seconds" | tee -a "$report"

bash "$here/plot_threads.sh" "$out/threads.dat" "$out/recipientd_threads.png" "$connections"
say ""
say "plot: $out/recipientd_threads.png"
