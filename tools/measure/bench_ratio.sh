#!/usr/bin/env bash
# Benchmarks of two release builds as ratios after/before within one run, so
# that the machine's load falls on both alike: each Google Benchmark program
# of both builds in alternate runs (before, after, before, after, ...), then
# recipientd of both builds under wrk in alternate runs (the tree's own
# apps/recipientd/bench/paired_runs.sh). Everything runs on BENCH_CORES
# (default 0,1, the cores kept free of builds); a whole run takes about 8
# minutes with the defaults.
#
#   bench_ratio.sh BEFORE_BUILD AFTER_BUILD [OUT_DIR]
#
# The builds are release trees with SERVICE_BUILD_BENCHMARKS=ON (the release
# preset). Given the same build twice, the ratios show the noise floor.
# OUT_DIR (default a new folder under /tmp) keeps every run's JSON and wrk
# figures and report.txt.
#
# ROUNDS (default 3) rounds of the Google Benchmark programs, each run with
# --benchmark_min_time=MIN_TIME (default 0.2) and FILTER (a
# --benchmark_filter, default every benchmark). BENCHES lists the programs
# (default service_benchmarks recipientd_store_benchmarks), each by name or
# by path in a build; a name is looked up in each build by itself, so a
# program that moved between the two trees (bench/ then crates/service/bench/)
# is still paired. One missing from a build is said and skipped.
# SERVER=0 leaves out the server; SERVER_PAIRS (default 4) pairs of
# SERVER_SECONDS (default 3) runs for snapshot GETs and for merges, recipientd
# at SERVER_THREADS (default 2) threads in memory, wrk with CONNECTIONS
# (default 32) connections and WRK_THREADS (default 1) threads. The snapshot
# read is of a recipient with 3 links of 2 items each, as bench_server.sh
# seeds it; merges spread over 1000 recipients a wrk thread (merge.lua).
# shellcheck disable=SC2154 # server_pid and port: set by start_recipientd
set -euo pipefail
if [[ -z ${BENCH_RATIO_PINNED:-} ]]; then
  BENCH_RATIO_PINNED=1 exec taskset -c "${BENCH_CORES:-0,1}" bash "$0" "$@"
fi

before=$(cd "${1:?usage: bench_ratio.sh BEFORE_BUILD AFTER_BUILD [OUT_DIR]}" && pwd)
after=$(cd "${2:?usage: bench_ratio.sh BEFORE_BUILD AFTER_BUILD [OUT_DIR]}" && pwd)
out=${3:-$(mktemp -d /tmp/bench-ratio.XXXXXX)}
rounds=${ROUNDS:-3}
min_time=${MIN_TIME:-0.2}
filter=${FILTER:-.}
benches=${BENCHES:-service_benchmarks recipientd_store_benchmarks}
tools=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
report=$out/report.txt
: >"$report"
say() { echo "$*" | tee -a "$report"; }

say "before: $before"
say "after:  $after"
say "cores $(taskset -cp $$ | sed 's/.*: //'); load average $(cut -d' ' -f1-3 /proc/loadavg)"

# program BUILD BENCH: the path of BENCH (a path in BUILD, or a name looked up
# in BUILD outside CMakeFiles) when it is an executable there; nothing otherwise.
program() {
  if [[ $2 == */* ]]; then
    [[ -x $1/$2 ]] && echo "$1/$2"
    return 0
  fi
  find "$1" -path '*/CMakeFiles' -prune -o -type f -name "$2" -perm -u+x -print | sort | head -n 1
}

for bench in $benches; do
  name=$(basename "$bench")
  before_bench=$(program "$before" "$bench")
  after_bench=$(program "$after" "$bench")
  if [[ -z $before_bench || -z $after_bench ]]; then
    say ""
    say "$bench: not in both builds, skipped"
    continue
  fi
  say ""
  say "$name: before ${before_bench#"$before"/}, after ${after_bench#"$after"/}"
  for round in $(seq "$rounds"); do
    for side in before after; do
      binary=$before_bench
      [[ $side == after ]] && binary=$after_bench
      "$binary" --benchmark_min_time="$min_time" --benchmark_filter="$filter" \
        --benchmark_out="$out/$name-$side-$round.json" --benchmark_out_format=json \
        --benchmark_color=false >"$out/$name-$side-$round.txt" 2>&1
    done
  done
  say ""
  python3 "$tools/bench_ratios.py" google "$out" "$name" "$rounds" | tee -a "$report"
done

if [[ ${SERVER:-1} == 1 ]]; then
  before_program=$before/apps/recipientd/recipientd
  after_program=$after/apps/recipientd/recipientd
  # The load scripts of the before tree serve both builds alike.
  source_tree=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$before/CMakeCache.txt")
  bench_dir=$source_tree/apps/recipientd/bench
  if [[ ! -x $before_program || ! -x $after_program || ! -f $bench_dir/paired_runs.sh ]]; then
    say ""
    say "server: recipientd or $bench_dir/paired_runs.sh missing, skipped"
  else
    before_pid=
    after_pid=
    cleanup() {
      for pid in $before_pid $after_pid; do
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
      done
      before_pid=
      after_pid=
    }
    trap cleanup EXIT
    # shellcheck source=/dev/null
    source "$source_tree/apps/recipientd/tests/support/start_recipientd.sh"
    # paired_runs.sh reads these.
    # shellcheck disable=SC2034
    here=$bench_dir
    seconds=${SERVER_SECONDS:-3}
    pairs=${SERVER_PAIRS:-4}
    connections=${CONNECTIONS:-32}
    wrk_threads=${WRK_THREADS:-1}
    # shellcheck source=/dev/null
    source "$bench_dir/paired_runs.sh"

    seed() {  # BASE
      curl -sf -o /dev/null -X POST "$1/v1/merges" \
        -d '{"github": {"github_id": "gh-1", "github_login": "octocat", "discord_username": "octo"}}'
      for link in 1 2 3; do
        curl -sf -o /dev/null -X PUT "$1/v1/links/link-$link" \
          -d "{\"link_id\": \"link-$link\", \"recipient_key\": \"octocat\", \"preferred_value\": \"wrap $link\", \"stamp\": $link}"
        for item in 1 2; do
          curl -sf -o /dev/null -X PUT "$1/v1/items/item-$link-$item" \
            -d "{\"item_id\": \"item-$link-$item\", \"link_id\": \"link-$link\", \"label\": \"label $link.$item\", \"active\": true}"
        done
      done
    }
    server_threads=${SERVER_THREADS:-2}
    start_recipientd "$before_program" "$out/before-server.out" /dev/null --threads "$server_threads"
    before_pid=$server_pid
    before_url="http://127.0.0.1:$port"
    start_recipientd "$after_program" "$out/after-server.out" /dev/null --threads "$server_threads"
    after_pid=$server_pid
    after_url="http://127.0.0.1:$port"
    seed "$before_url"
    seed "$after_url"
    if [[ $(curl -s "$before_url/v1/recipients/octocat") != "$(curl -s "$after_url/v1/recipients/octocat")" ]]; then
      say "server: the two builds answer the snapshot GET differently (compared anyway)"
    fi
    say ""
    say "recipientd --threads $server_threads, wrk -c $connections -t $wrk_threads, $seconds s a run, $pairs pairs (before, then after):"
    paired_runs server "$before_url" "$after_url" before after | tee -a "$report"
    cleanup
    say ""
    python3 "$tools/bench_ratios.py" server "$out" | tee -a "$report"
  fi
fi
