#!/usr/bin/env bash
# A private PostgreSQL 15 server for the tests and benchmarks of the
# PostgreSQL store: listens on a Unix socket only (no TCP), trusts local
# connections, and runs as the `postgres` system user when started by root
# (PostgreSQL refuses to run as root).
#
#   pg_test_server.sh start DIR    initdb and start; prints the conninfo and
#                                  writes it to DIR/conninfo (idempotent)
#   pg_test_server.sh halt DIR     stop the server, keeping its data
#   pg_test_server.sh kill9 DIR    kill -9 the server and every one of its
#                                  processes, keeping its data
#   pg_test_server.sh restart DIR  start the kept data again (after halt or
#                                  kill9: crash recovery runs)
#   pg_test_server.sh stop DIR     stop the server and remove its data
#
# The data and the socket live in /tmp/service-pg-<first 12 hex digits of
# the SHA-1 of DIR as given> (short enough for a socket path, reachable by
# the postgres user wherever DIR is, and known before the server starts:
# the conninfo is "host=<that folder> port=5432 dbname=postgres
# user=postgres"). DIR holds `conninfo` and `server.log`.
set -euo pipefail

command=${1:?usage: pg_test_server.sh start|halt|kill9|restart|stop DIR}
dir=${2:?usage: pg_test_server.sh start|halt|kill9|restart|stop DIR}
bindir=${SERVICE_PG_BINDIR:-/usr/lib/postgresql/15/bin}
port=5432
# Test processes that share one server, each with a pool of connections, run
# many at once under a parallel ctest: PostgreSQL's default of 100 is too few.
max_connections=${SERVICE_PG_MAX_CONNECTIONS:-500}

if [[ $(id -u) == 0 ]] && ! id postgres >/dev/null 2>&1; then
  echo "pg_test_server.sh: running as root needs the postgres system user (package postgresql-15)" >&2
  exit 1
fi
if [[ ! -x $bindir/pg_ctl ]]; then
  echo "pg_test_server.sh: no PostgreSQL server in $bindir (package postgresql-15)" >&2
  exit 1
fi

as_server() {
  if [[ $(id -u) == 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

hash=$(printf '%s' "$dir" | sha1sum | cut -c1-12)
instance() { echo "/tmp/service-pg-$hash"; }

running() {
  local inst
  inst=$(instance)
  [[ -d $inst/data ]] && as_server "$bindir/pg_ctl" status -D "$inst/data" >/dev/null 2>&1
}

start_server() {
  local inst=$1
  if ! as_server "$bindir/pg_ctl" start -w -t 60 -D "$inst/data" -l "$inst/server.log" \
      -o "-c listen_addresses='' -c unix_socket_directories='$inst' -c port=$port -c max_connections=$max_connections" >/dev/null; then
    echo "pg_test_server.sh: the server did not start; its log:" >&2
    cat "$inst/server.log" >&2 || true
    exit 1
  fi
  ln -sf "$inst/server.log" "$dir/server.log"
}

case $command in
  start)
    mkdir -p "$dir"
    inst=$(instance)
    conninfo="host=$inst port=$port dbname=postgres user=postgres"
    if running; then
      echo "$conninfo" | tee "$dir/conninfo"
      exit 0
    fi
    # A fresh cluster: what an earlier run left behind goes.
    rm -rf "$inst"
    mkdir -m 700 "$inst"
    if [[ $(id -u) == 0 ]]; then
      chown postgres: "$inst"
    fi
    if ! as_server "$bindir/initdb" -D "$inst/data" -U postgres -A trust -E UTF8 \
          --no-locale >"$inst/initdb.log" 2>&1; then
      echo "pg_test_server.sh: initdb failed:" >&2
      cat "$inst/initdb.log" >&2
      exit 1
    fi
    start_server "$inst"
    echo "$conninfo" | tee "$dir/conninfo"
    ;;
  halt)
    if running; then
      as_server "$bindir/pg_ctl" stop -w -m fast -D "$(instance)/data" >/dev/null
    fi
    ;;
  kill9)
    inst=$(instance)
    pid=$(head -n 1 "$inst/data/postmaster.pid" 2>/dev/null || true)
    if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
      children=$(pgrep -P "$pid" || true)
      kill -9 "$pid" $children 2>/dev/null || true
      for _ in $(seq 100); do
        alive=0
        for p in $pid $children; do
          if kill -0 "$p" 2>/dev/null; then alive=1; fi
        done
        [[ $alive == 0 ]] && break
        sleep 0.05
      done
    fi
    ;;
  restart)
    inst=$(instance)
    if [[ ! -d $inst/data ]]; then
      echo "pg_test_server.sh: no server data of $dir to restart" >&2
      exit 1
    fi
    if ! running; then
      start_server "$inst"
    fi
    cat "$dir/conninfo"
    ;;
  stop)
    inst=$(instance)
    if [[ -d $inst ]]; then
      if running; then
        as_server "$bindir/pg_ctl" stop -w -m fast -D "$inst/data" >/dev/null || true
      fi
      rm -rf "$inst"
    fi
    rm -f "$dir/conninfo" "$dir/server.log"
    ;;
  *)
    echo "pg_test_server.sh: unknown command '$command'" >&2
    exit 2
    ;;
esac
