#!/usr/bin/env bash
# The files and functions of the source tree that one request to recipientd
# runs, by a coverage build (g++ --coverage, -O0, no unity build): the server
# is run in pairs of runs with the same setup (start, the same setup writes,
# an orderly stop by SIGTERM), once without and once with the measured
# request. A function counts when its execution count (gcov's JSON, summed
# over the translation units that hold a copy of it) with the request minus
# without is the same, and not zero, in every pair: a timer's count goes
# with the length of the run and differs from pair to pair, and is listed
# apart. A file counts when one of its functions or lines does (headers of
# the tree included; system and Boost headers, and files generated in the
# build folder, not). See gcov_counts.py.
#
#   request_coverage.sh SOURCE_TREE [COVERAGE_BUILD [OUT_DIR]]
#
# COVERAGE_BUILD (default SOURCE_TREE/build/coverage) is configured when it
# has no build.ninja yet and recipientd is built in it (-j6).
# OUT_DIR (default COVERAGE_BUILD/request-coverage) gets one folder a
# scenario with each run's counts and logs and report.txt.
#
# Scenarios (SCENARIOS, default both):
#   memory-get      --store memory; setup: one merge POST of octocat;
#                   measured: GET /v1/recipients/octocat
#   postgres-merge  --store on a private PostgreSQL server (the tree's
#                   pg_test_server.sh, a Unix socket only, fresh each run);
#                   setup: one merge POST of octocat; measured: a second
#                   merge POST of octocat that changes its Discord name (a
#                   new version, committed)
# PAIRS (default 3) pairs of runs; THREADS (default 2) --threads; KEYS=1 runs
# with --keys and a writer's key in every request (anonymous otherwise).
# REPORT_ONLY=1 runs nothing and writes the reports again from the counts
# kept in OUT_DIR (after a change of gcov_counts.py).
# GCOV names the gcov of the compiler (default gcov). Everything runs on
# CORES (default 2-14: cores 0 and 1 are kept for the benchmarks).
set -euo pipefail
if [[ -z ${REQUEST_COVERAGE_PINNED:-} ]]; then
  REQUEST_COVERAGE_PINNED=1 exec taskset -c "${CORES:-2-14}" bash "$0" "$@"
fi

source_tree=$(cd "${1:?usage: request_coverage.sh SOURCE_TREE [COVERAGE_BUILD [OUT_DIR]]}" && pwd)
build=${2:-$source_tree/build/coverage}
out=${3:-$build/request-coverage}
pairs=${PAIRS:-3}
threads=${THREADS:-2}
keys=${KEYS:-0}
scenarios=${SCENARIOS:-memory-get postgres-merge}
here=$(cd "$(dirname "$0")" && pwd)
pg_script=$source_tree/crates/postgres/tests/pg_test_server.sh
start_script=$source_tree/apps/recipientd/tests/support/start_recipientd.sh

report_only=${REPORT_ONLY:-0}
if [[ $report_only != 1 && ! -f $build/build.ninja ]]; then
  cmake -S "$source_tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_CXX_FLAGS="--coverage -O0" -DCMAKE_EXE_LINKER_FLAGS=--coverage \
    -DCMAKE_UNITY_BUILD=OFF -DSERVICE_WITH_POSTGRES=ON -DSERVICE_BUILD_TESTS=OFF \
    -DSERVICE_BUILD_EXAMPLES=OFF -DSERVICE_BUILD_BENCHMARKS=OFF -DSERVICE_INSTALL=OFF >/dev/null
fi
if [[ $report_only != 1 ]]; then
  cmake --build "$build" -j6 --target recipientd >/dev/null
fi
build=$(cd "$build" && pwd)
program=$build/apps/recipientd/recipientd
mkdir -p "$out"
out=$(cd "$out" && pwd)

# shellcheck source=/dev/null
source "$start_script"

server_pid=
pg_dir=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  server_pid=
  if [[ -n $pg_dir ]]; then
    bash "$pg_script" stop "$pg_dir" >/dev/null 2>&1 || true
  fi
  pg_dir=
}
trap 'cleanup; rm -f "$out/new-key" "$out/keys" "$out/auth-header"' EXIT

# The key made before any run (making it runs the coverage build too); the
# key itself stays in a header file that curl reads, never on a command line.
key_args=()
header_args=()
if [[ $keys == 1 && $report_only != 1 ]]; then
  (umask 077 && "$program" --new-key measure writer >"$out/new-key" 2>/dev/null)
  sed -n 2p "$out/new-key" >"$out/keys"
  (umask 077 && printf 'Authorization: Bearer %s\n' "$(sed -n 1p "$out/new-key")" >"$out/auth-header")
  rm -f "$out/new-key"
  key_args=(--keys "$out/keys")
  header_args=(-H "@$out/auth-header")
fi

merge_body() {  # DISCORD
  printf '{"github": {"github_id": "gh-1", "github_login": "octocat", "discord_username": "%s", "profile_text_1": "1"}, "shopify_customer": {"shopify_customer_id": "shop-1"}, "shopify_shipment": {"order_id": "o1"}}' "$1"
}

# call METHOD PATH [BODY]: one request on a new connection; fails on a non-2xx.
# shellcheck disable=SC2154 # port: set by start_recipientd
call() {
  local status
  status=$(curl -sS --noproxy '*' -o /dev/null -w '%{http_code}' "${header_args[@]}" -X "$1" \
    "http://127.0.0.1:$port$2" ${3:+--data-binary "$3"})
  if [[ $status != 2* ]]; then
    echo "request_coverage.sh: $1 $2 answered $status" >&2
    return 1
  fi
}

# run_once SCENARIO with|without RUN_DIR: one run of the server; its counts in RUN_DIR.json.
run_once() {
  local scenario=$1 measured=$2 run=$3 store_args=() status=0
  mkdir -p "$run"
  find "$build" -name '*.gcda' -delete
  if [[ $scenario == postgres-merge ]]; then
    pg_dir=$run/pg
    bash "$pg_script" start "$pg_dir" >/dev/null
    store_args=(--store "$(cat "$pg_dir/conninfo")")
  fi
  start_recipientd "$program" "$run/out" "$run/err" --threads "$threads" "${store_args[@]}" \
    "${key_args[@]}"
  call POST /v1/merges "$(merge_body octo)"
  if [[ $measured == with ]]; then
    case $scenario in
      memory-get) call GET /v1/recipients/octocat ;;
      postgres-merge) call POST /v1/merges "$(merge_body upstream)" ;;
    esac
  fi
  kill -TERM "$server_pid"
  wait "$server_pid" || status=$?
  server_pid=
  if [[ $status != 0 ]]; then
    echo "request_coverage.sh: recipientd stopped with status $status: $(cat "$run/err")" >&2
    return 1
  fi
  if [[ -n $pg_dir ]]; then
    bash "$pg_script" stop "$pg_dir" >/dev/null
    pg_dir=
  fi
  python3 "$here/gcov_counts.py" collect "$build" "$source_tree" "$run.json"
}

for scenario in $scenarios; do
  case $scenario in
    memory-get | postgres-merge) ;;
    *) echo "request_coverage.sh: unknown scenario '$scenario'" >&2; exit 2 ;;
  esac
  dir=$out/$scenario
  if [[ $report_only != 1 ]]; then
    rm -rf "$dir"
    mkdir -p "$dir"
  fi
  runs=()
  for pair in $(seq "$pairs"); do
    if [[ $report_only != 1 ]]; then
      run_once "$scenario" without "$dir/without-$pair"
      run_once "$scenario" with "$dir/with-$pair"
    fi
    runs+=("$dir/without-$pair.json" "$dir/with-$pair.json")
  done
  python3 "$here/gcov_counts.py" diff "$source_tree" "${runs[@]}" >"$dir/report.txt"
  echo "== $scenario (--threads $threads, $([[ $keys == 1 ]] && echo "a writer's key" || echo anonymous)): $dir/report.txt"
  sed -n '/^$/q;p' "$dir/report.txt"
done
