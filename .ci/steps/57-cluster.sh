#!/usr/bin/env bash
# recipientd on a PostgreSQL cluster under Patroni with etcd, brought up on
# loopback ports by its test and torn down by it (deploy/cluster/cluster.sh):
# kill -9 and kill -STOP of the primary, standbys stopped, every acknowledged
# write checked afterwards. Reuses the release tree of the release step.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --workflow --preset cluster
