#!/usr/bin/env bash
# recipientd on a PostgreSQL 15 cluster on one machine, loopback only: one
# etcd, three PostgreSQL nodes under Patroni (synchronous replication,
# automatic failover, pg_rewind), and recipientd instances that reach the
# primary through a multi-host connection string. Everything lives in the
# folder given; `down` leaves no process and no folder behind.
#
#   cluster.sh up DIR [--recipientd PROGRAM] [--instances N] [--threads N]
#                     [--pool-size N] [--read-from primary|standby[,...]]
#       creates DIR (which must not exist), picks free ports, generates the
#       passwords into DIR/secrets (mode 0600, never printed), starts etcd,
#       the three nodes and N recipientd instances (default 2; none without
#       --recipientd; --read-from's list is given to the instances in turn);
#       writes DIR/cluster.env (ports and URLs; no secret) and prints it.
#   cluster.sh down DIR        stops every process of DIR and removes DIR
#   cluster.sh status DIR      each node's role and lag, each instance's URL
#   cluster.sh primary DIR     the name of the node that is primary now
#   cluster.sh kill9 DIR NODE  kill -9 the node's Patroni and PostgreSQL (a lost machine)
#   cluster.sh freeze DIR NODE kill -STOP them (a hung machine); `thaw` sends -CONT
#   cluster.sh stop-node DIR NODE   stops the node's Patroni (and so its PostgreSQL)
#   cluster.sh start-node DIR NODE  starts the node's Patroni again (it rejoins)
#   cluster.sh sync DIR on|off      synchronous replication on or off (patronictl edit-config)
#   cluster.sh psql DIR NODE [ARGS...]  psql on the node as its superuser
#
# NODE is node1, node2 or node3. Run as root, the PostgreSQL nodes run as the
# `postgres` system user, which must be able to reach DIR.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
bindir=${SERVICE_PG_BINDIR:-/usr/lib/postgresql/15/bin}
nodes=(node1 node2 node3)

die() {
  echo "cluster.sh: $*" >&2
  exit 1
}

usage() {
  sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

as_server() {
  if [[ $(id -u) == 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

# A new random secret: 24 bytes as hex (no character that needs quoting in
# YAML, SQL or a pgpass line).
new_secret() {
  od -An -tx1 -N24 /dev/urandom | tr -d ' \n'
}

# write_secret FILE: a new secret into FILE, mode 0600 from the start.
write_secret() {
  (
    umask 077
    new_secret >"$1"
  )
}

# Free loopback TCP ports, as many as asked, all different.
free_ports() {
  python3 - "$1" <<'EOF'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

# fill TEMPLATE OUT NAME=VALUE...: the template with each @NAME@ replaced,
# written with mode 0600.
fill() {
  local template=$1 out=$2 pair name value text
  shift 2
  text=$(<"$template")
  for pair in "$@"; do
    name=${pair%%=*}
    value=${pair#*=}
    text=${text//@${name}@/${value}}
  done
  (
    umask 077
    printf '%s\n' "$text" >"$out"
  )
}

load_env() {
  [[ -f $dir/cluster.env ]] || die "$dir holds no cluster (no cluster.env)"
  # shellcheck disable=SC1091
  source "$dir/cluster.env"
}

# A GET of a Patroni REST endpoint of `node`: prints the HTTP status (000
# when nothing answers within a second).
rest_status() {
  local node=$1 path=$2 port_var
  port_var="REST_PORT_${node}"
  python3 - "${!port_var}" "$path" <<'EOF'
import sys, urllib.request, urllib.error
try:
    with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}{sys.argv[2]}", timeout=1) as r:
        print(r.status)
except urllib.error.HTTPError as e:
    print(e.code)
except Exception:
    print("000")
EOF
}

# The cluster's members as Patroni reports them, one "name role state lag" a line.
members() {
  local node port_var
  for node in "${nodes[@]}"; do
    port_var="REST_PORT_${node}"
    if python3 - "${!port_var}" <<'EOF'; then return 0; fi
import json, sys, urllib.request
try:
    with urllib.request.urlopen(f"http://127.0.0.1:{sys.argv[1]}/cluster", timeout=1) as r:
        cluster = json.load(r)
except Exception:
    sys.exit(1)
for m in cluster.get("members", []):
    print(m["name"], m["role"], m.get("state", "-"), m.get("lag", 0))
EOF
  done
  return 1
}

node_is_primary() {
  [[ $(rest_status "$1" /primary) == 200 ]]
}

primary_name() {
  members 2>/dev/null | awk '$2 == "leader" && $3 == "running" {print $1}'
}

# wait_until SECONDS WHAT COMMAND...: runs COMMAND every 0.2 s until it
# succeeds; fails after SECONDS.
wait_until() {
  local seconds=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "cluster.sh: gave up waiting ${seconds} s for ${what}" >&2
      return 1
    fi
    sleep 0.2
  done
}

standbys_caught_up() {
  [[ $(members | awk '$2 != "leader" && $4 != 0' | wc -l) == 0 ]]
}

cluster_whole() {
  local listing
  listing=$(members)
  [[ $(awk '$2 == "leader" && $3 == "running"' <<<"$listing" | wc -l) == 1 ]] &&
    [[ $(awk '$2 == "sync_standby" && ($3 == "streaming" || $3 == "running")' <<<"$listing" | wc -l) -ge 1 ]] &&
    [[ $(awk '$3 == "streaming" || $3 == "running"' <<<"$listing" | wc -l) == 3 ]]
}

start_patroni() {
  local node=$1 node_dir=$dir/$1
  # Patroni writes its own log into $node_dir/log; its output is the rest.
  as_server bash -c 'exec setsid patroni "$1" >>"$2" 2>&1 </dev/null & echo $! >"$3"' \
    patroni "$node_dir/patroni.yml" "$node_dir/patroni.out" "$node_dir/patroni.pid"
}

node_pids() {
  local node=$1 pid postmaster
  pid=$(cat "$dir/$node/patroni.pid" 2>/dev/null || true)
  postmaster=$(head -n 1 "$dir/$node/data/postmaster.pid" 2>/dev/null || true)
  for p in $pid $postmaster; do
    if kill -0 "$p" 2>/dev/null; then
      echo "$p"
      pgrep -P "$p" || true
    fi
  done
}

patronictl_node() {
  local node=$1
  shift
  as_server patronictl -c "$dir/$node/patroni.yml" "$@"
}

node_psql() {
  local node=$1
  shift
  as_server env PGPASSFILE="$dir/secrets/superuser.pgpass" \
    "$bindir/psql" -X -q -w -h "$dir/$node" -p "$(port_of "$node")" -U postgres -d postgres "$@"
}

port_of() {
  local var="PG_PORT_$1"
  echo "${!var}"
}

recipientd_conninfo() {
  echo "host=127.0.0.1,127.0.0.1,127.0.0.1 port=${PG_PORT_node1},${PG_PORT_node2},${PG_PORT_node3}" \
    "dbname=service user=recipientd passfile=$dir/secrets/recipientd.pgpass" \
    "target_session_attrs=read-write connect_timeout=2"
}

cmd_up() {
  local recipientd="" instances=2 threads=2 pool_size=4 read_from=primary
  while (($#)); do
    case $1 in
      --recipientd) recipientd=${2:?}; shift 2 ;;
      --instances) instances=${2:?}; shift 2 ;;
      --threads) threads=${2:?}; shift 2 ;;
      --pool-size) pool_size=${2:?}; shift 2 ;;
      --read-from) read_from=${2:?}; shift 2 ;;
      *) usage ;;
    esac
  done
  [[ -z $recipientd ]] && instances=0
  for tool in patroni patronictl etcd etcdctl python3; do
    command -v "$tool" >/dev/null || die "$tool is not installed (packages patroni, etcd-server, etcd-client)"
  done
  [[ -x $bindir/postgres ]] || die "no PostgreSQL server in $bindir (package postgresql-15)"
  [[ ! -e $dir ]] || die "$dir exists already: give a folder that does not"
  mkdir -m 700 -p "$dir"
  if [[ $(id -u) == 0 ]]; then
    chown postgres: "$dir"
    chmod 711 "$dir"
    runuser -u postgres -- test -w "$dir" ||
      die "the postgres user cannot reach $dir: give a folder under one it can reach (e.g. /tmp)"
  fi

  mkdir -m 700 "$dir/secrets"
  for secret in etcd-root etcd-patroni superuser replication rewind rest recipientd; do
    write_secret "$dir/secrets/$secret"
  done
  (
    umask 077
    echo "*:*:*:postgres:$(<"$dir/secrets/superuser")" >"$dir/secrets/superuser.pgpass"
    echo "*:*:*:recipientd:$(<"$dir/secrets/recipientd")" >"$dir/secrets/recipientd.pgpass"
  )
  if [[ $(id -u) == 0 ]]; then
    # The server user reads its own file only; it may pass through, not list.
    chown postgres: "$dir/secrets/superuser.pgpass"
    chmod 711 "$dir/secrets"
  fi

  local ports
  read -r -a ports <<<"$(free_ports 8)"
  {
    echo "# The cluster of cluster.sh up; no secret (those are in secrets/, mode 0600)."
    echo "CLUSTER_DIR=$dir"
    echo "ETCD_PORT=${ports[0]}"
    echo "ETCD_PEER_PORT=${ports[1]}"
    local index=0
    for node in "${nodes[@]}"; do
      echo "PG_PORT_${node}=${ports[$((2 + index))]}"
      echo "REST_PORT_${node}=${ports[$((5 + index))]}"
      index=$((index + 1))
    done
  } >"$dir/cluster.env"
  load_env

  mkdir -m 700 "$dir/etcd"
  fill "$here/etcd.yml.in" "$dir/etcd/etcd.yml" ETCD_DIR="$dir/etcd" ETCD_PORT="$ETCD_PORT" \
    ETCD_PEER_PORT="$ETCD_PEER_PORT"
  setsid etcd --config-file "$dir/etcd/etcd.yml" >>"$dir/etcd/etcd.out" 2>&1 </dev/null &
  echo $! >"$dir/etcd/etcd.pid"
  wait_until 20 "etcd" env ETCDCTL_API=3 etcdctl --endpoints "http://127.0.0.1:${ETCD_PORT}" \
    --command-timeout=1s endpoint health
  # Clients authenticate: root administers, patroni may touch its keys only.
  python3 "$here/etcd_auth.py" "$ETCD_PORT" "$dir/secrets/etcd-root" "$dir/secrets/etcd-patroni"

  for node in "${nodes[@]}"; do
    local node_dir=$dir/$node pg_var rest_var
    pg_var="PG_PORT_${node}"
    rest_var="REST_PORT_${node}"
    mkdir -m 700 "$node_dir" "$node_dir/log"
    fill "$here/patroni.yml.in" "$node_dir/patroni.yml" NODE="$node" NODE_DIR="$node_dir" \
      PG_PORT="${!pg_var}" REST_PORT="${!rest_var}" ETCD_PORT="$ETCD_PORT" PG_BINDIR="$bindir" \
      REST_PASSWORD="$(<"$dir/secrets/rest")" ETCD_PASSWORD="$(<"$dir/secrets/etcd-patroni")" \
      SUPERUSER_PASSWORD="$(<"$dir/secrets/superuser")" \
      REPLICATION_PASSWORD="$(<"$dir/secrets/replication")" \
      REWIND_PASSWORD="$(<"$dir/secrets/rewind")"
    if [[ $(id -u) == 0 ]]; then
      chown -R postgres: "$node_dir"
    fi
  done

  # The first node bootstraps the cluster; the others copy it.
  start_patroni node1
  wait_until 60 "node1 to bootstrap as primary" node_is_primary node1
  start_patroni node2
  start_patroni node3
  wait_until 90 "the standbys to stream with one in sync" cluster_whole

  # recipientd's own role and database, the password sent on standard input.
  local leader
  leader=$(primary_name)
  node_psql "$leader" -v ON_ERROR_STOP=1 <<EOF
SET log_statement = 'none';
CREATE ROLE recipientd LOGIN PASSWORD '$(<"$dir/secrets/recipientd")';
CREATE DATABASE service OWNER recipientd;
EOF

  local conninfo
  conninfo=$(recipientd_conninfo)
  echo "RECIPIENTD_STORE=\"$conninfo\"" >>"$dir/cluster.env"
  local reads
  IFS=, read -r -a reads <<<"$read_from"
  for ((index = 1; index <= instances; index++)); do
    local out=$dir/recipientd$index.out port=""
    local args=(--listen 127.0.0.1:0 --store "$conninfo" --threads "$threads"
      --pool-size "$pool_size" --read-from "${reads[$(((index - 1) % ${#reads[@]}))]}")
    setsid "$recipientd" "${args[@]}" >"$out" 2>"$dir/recipientd$index.err" </dev/null &
    echo $! >"$dir/recipientd$index.pid"
    for _ in $(seq 300); do
      port=$(sed -n 's/.*listening on http:\/\/127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out")
      [[ -n $port ]] && break
      sleep 0.05
    done
    [[ -n $port ]] || die "recipientd $index did not start: $(tail -n 3 "$dir/recipientd$index.err")"
    echo "RECIPIENTD_URL_$index=http://127.0.0.1:$port" >>"$dir/cluster.env"
    # The first instance created the schema: every standby has it before an
    # instance that reads from standbys opens its connections there.
    if ((index == 1)); then
      wait_until 30 "the standbys to replay the schema" standbys_caught_up
    fi
  done
  echo "RECIPIENTD_INSTANCES=$instances" >>"$dir/cluster.env"
  cat "$dir/cluster.env"
}

stop_pidfile() {
  local file=$1 signal=${2:-TERM} pid
  pid=$(cat "$file" 2>/dev/null || true)
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill -CONT "$pid" 2>/dev/null || true
    kill "-$signal" "$pid" 2>/dev/null || true
  fi
}

wait_gone() {
  local pid
  for _ in $(seq 150); do
    local alive=0
    for pid in "$@"; do
      kill -0 "$pid" 2>/dev/null && alive=1
    done
    ((alive == 0)) && return 0
    sleep 0.1
  done
  kill -9 "$@" 2>/dev/null || true
}

cmd_down() {
  [[ -d $dir ]] || return 0
  [[ -f $dir/cluster.env ]] || die "$dir holds no cluster (no cluster.env): not removed"
  local pids=() file node
  for file in "$dir"/recipientd*.pid; do
    [[ -f $file ]] || continue
    pids+=("$(cat "$file")")
    stop_pidfile "$file"
  done
  for node in "${nodes[@]}"; do
    local pid
    for pid in $(node_pids "$node"); do
      kill -CONT "$pid" 2>/dev/null || true
      pids+=("$pid")
    done
    stop_pidfile "$dir/$node/patroni.pid"
  done
  ((${#pids[@]})) && wait_gone "${pids[@]}"
  # A PostgreSQL whose Patroni was killed keeps running: stop it as well.
  for node in "${nodes[@]}"; do
    if [[ -f $dir/$node/data/postmaster.pid ]]; then
      as_server "$bindir/pg_ctl" stop -m immediate -D "$dir/$node/data" >/dev/null 2>&1 || true
    fi
  done
  local etcd_pid
  etcd_pid=$(cat "$dir/etcd/etcd.pid" 2>/dev/null || true)
  stop_pidfile "$dir/etcd/etcd.pid"
  [[ -n $etcd_pid ]] && wait_gone "$etcd_pid"
  rm -rf "$dir"
}

cmd_status() {
  load_env
  echo "node     role          state      lag"
  members | awk '{printf "%-8s %-13s %-10s %s\n", $1, $2, $3, $4}' || echo "(no node answers)"
  for ((index = 1; index <= ${RECIPIENTD_INSTANCES:-0}; index++)); do
    local var="RECIPIENTD_URL_$index"
    echo "recipientd $index: ${!var}"
  done
}

node_arg() {
  local node=${1:?a node: node1, node2 or node3}
  [[ " ${nodes[*]} " == *" $node "* ]] || die "no node $node (node1, node2 or node3)"
  echo "$node"
}

command=${1:-}
[[ -n $command ]] || usage
dir=${2:-}
[[ -n $dir ]] || usage
dir=$(realpath -m "$dir")
shift 2
case $command in
  up) cmd_up "$@" ;;
  down) cmd_down ;;
  status) cmd_status ;;
  primary) load_env; primary_name ;;
  kill9)
    load_env
    node=$(node_arg "${1:-}")
    # Patroni first, so that it cannot restart the server in between.
    pids=$(node_pids "$node")
    [[ -n $pids ]] && kill -9 $pids 2>/dev/null
    true
    ;;
  freeze | thaw)
    load_env
    node=$(node_arg "${1:-}")
    signal=STOP
    [[ $command == thaw ]] && signal=CONT
    pids=$(node_pids "$node")
    [[ -n $pids ]] && kill "-$signal" $pids 2>/dev/null
    true
    ;;
  stop-node)
    load_env
    node=$(node_arg "${1:-}")
    pid=$(cat "$dir/$node/patroni.pid")
    stop_pidfile "$dir/$node/patroni.pid"
    wait_gone "$pid"
    ;;
  start-node)
    load_env
    node=$(node_arg "${1:-}")
    start_patroni "$node"
    ;;
  sync)
    load_env
    case ${1:-} in
      on) value=true ;;
      off) value=false ;;
      *) usage ;;
    esac
    patronictl_node "$(primary_name)" edit-config --force -s "synchronous_mode=$value" >/dev/null
    ;;
  whole) load_env; cluster_whole ;;
  psql)
    load_env
    node=$(node_arg "${1:-}")
    shift
    node_psql "$node" "$@"
    ;;
  *) usage ;;
esac
