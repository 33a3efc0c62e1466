#!/usr/bin/env bash
# The soak: versalume-soak's client threads against a MariaDB server of
# their own while this script injects faults, then the ledger check, the
# resident-memory and descriptor check and the throughput.
#
#   scripts/soak.sh [MINUTES]                 one server behind soak-relay (default 5 minutes)
#   scripts/soak.sh --cluster [MINUTES]       the three-node cluster behind HAProxy
#   options: --seconds N (instead of minutes), --threads N (default 64),
#            --bin DIR (where versalume-soak and soak-relay are; default
#            build/bin, else build-test/bin)
#
# One server: during the run random sessions are killed (KILL CONNECTION
# from an admin session) every second or so, the relay stalls once (all
# traffic stops for a few seconds) and resets every connection once, and
# the server is stopped and started again on its data once. The cluster:
# the node HAProxy sends the clients to is killed and later brought back.
#
# Ports: the server on VL_SOAK_PORT (default VL_TEST_SERVER_PORT + 200, or
# 33261), the relay on the next port; the cluster on VL_SOAK_CLUSTER_PORT
# (default VL_TEST_CLUSTER_PORT + 50, or 33650). Everything is under
# /tmp/vl-soak-<port> and stopped at the end. The exit status is the
# program's: 0 when nothing was violated.
set -euo pipefail
cd "$(dirname "$0")/.."

CLUSTER=0
SECONDS_RUN=$((5 * 60))
THREADS=64
BIN=
while (($#)); do
  case $1 in
    --cluster) CLUSTER=1 ;;
    --seconds) SECONDS_RUN=$2; shift ;;
    --threads) THREADS=$2; shift ;;
    --bin) BIN=$2; shift ;;
    [0-9]*) SECONDS_RUN=$(($1 * 60)) ;;
    *) echo "usage: $0 [--cluster] [--seconds N | MINUTES] [--threads N] [--bin DIR]" >&2; exit 2 ;;
  esac
  shift
done
if [[ -z $BIN ]]; then
  for BIN in build/bin build-test/bin; do [[ -x $BIN/versalume-soak ]] && break; done
fi
[[ -x $BIN/versalume-soak && -x $BIN/soak-relay ]] \
  || { echo "soak: build versalume-soak and soak-relay first (cmake --build build --target versalume-soak soak-relay)" >&2; exit 2; }

PORT=${VL_SOAK_PORT:-$((${VL_TEST_SERVER_PORT:-33061} + 200))}
RELAY_PORT=$((PORT + 1))
CLUSTER_PORT=${VL_SOAK_CLUSTER_PORT:-$((${VL_TEST_CLUSTER_PORT:-33600} + 50))}
WORK=/tmp/vl-soak-$PORT
USER_NAME=vl_native
USER_PASSWORD=native_pw
mkdir -p "$WORK"
READY=$WORK/ready
rm -f "$READY"

server() { VL_TEST_SERVER_PORT=$PORT VL_TEST_SERVER_DIR=$WORK/server scripts/test-server.sh "$@"; }
cluster() { VL_TEST_CLUSTER_PORT=$CLUSTER_PORT VL_TEST_CLUSTER_DIR=$WORK/cluster scripts/test-cluster.sh "$@"; }
say() { echo "soak: [$(date +%T)] $*"; }

login="User ID=$USER_NAME;Password=$USER_PASSWORD;Database=test;Protocol=mpTCP;Use Unicode=True;Login Prompt=False;Connection Timeout=5"
pooled="Pooling=True;Max Pool Size=48"

RELAY_PID=
SOAK_PID=
FAULT_PIDS=()
cleanup() {
  local pid
  for pid in "${FAULT_PIDS[@]}" $SOAK_PID; do kill "$pid" 2>/dev/null || true; done
  [[ -n $RELAY_PID ]] && kill -TERM "$RELAY_PID" 2>/dev/null && wait "$RELAY_PID" 2>/dev/null
  if ((CLUSTER)); then cluster stop >/dev/null || true; else server stop >/dev/null || true; fi
}
trap cleanup EXIT

# Sleeps until `at` seconds after the run began (the program's ready file).
RUN_START=0
now_ms() { date +%s%3N; }
until_second() {
  local wait=$((RUN_START + $1 * 1000 - $(now_ms)))
  ((wait <= 0)) || sleep "$((wait / 1000)).$(printf %03d $((wait % 1000)))"
}

wait_ready() {
  while [[ ! -f $READY ]]; do
    kill -0 "$SOAK_PID" 2>/dev/null || return 1
    sleep 0.2
  done
  RUN_START=$(now_ms)
}

# KILL CONNECTION on one to three random sessions of the clients, about
# once a second, until `until` seconds into the run.
kill_sessions() {
  local until=$1 sock=$WORK/server/mysqld.sock ids id
  while (($(now_ms) - RUN_START < until * 1000)); do
    ids=$(mariadb --no-defaults --protocol=socket --socket="$sock" -uroot -N -e \
      "SELECT id FROM information_schema.processlist WHERE user = '$USER_NAME' ORDER BY RAND() LIMIT $((RANDOM % 3 + 1))" \
      2>/dev/null) || true
    for id in $ids; do
      mariadb --no-defaults --protocol=socket --socket="$sock" -uroot -e "KILL CONNECTION $id" 2>/dev/null || true
      KILLED=$((KILLED + 1))
    done
    sleep "0.$((RANDOM % 10 + 5))"
  done
}

single_server_faults() {
  local d=$SECONDS_RUN stall
  stall=$(((d / 20) > 8 ? 8 : ((d / 20) < 2 ? 2 : d / 20)))
  KILLED=0
  ( kill_sessions "$((d * 9 / 10))"; echo "soak: $KILLED sessions killed" ) &
  FAULT_PIDS+=($!)
  until_second "$((d / 5))"
  say "network stall for $stall s"
  kill -USR1 "$RELAY_PID"; sleep "$stall"; kill -USR1 "$RELAY_PID"
  until_second "$((d * 45 / 100))"
  say "network reset"
  kill -USR2 "$RELAY_PID"
  until_second "$((d * 65 / 100))"
  say "server restart"
  server stop >/dev/null
  sleep 1
  server resume >/dev/null
  say "server back"
}

# Kills the node HAProxy sends the clients to (the first live one) and
# brings it back.
cluster_faults() {
  local d=$SECONDS_RUN node
  until_second "$((d * 3 / 10))"
  node=$(mariadb --no-defaults -h127.0.0.1 -P"$CLUSTER_PORT" -u"$USER_NAME" -p"$USER_PASSWORD" -N \
    -e "SELECT @@wsrep_node_name" | tr -dc 0-9)
  say "killing node $node"
  cluster kill "$node"
  until_second "$((d * 55 / 100))"
  say "bringing node $node back"
  cluster rejoin "$node" >/dev/null
  say "node $node synced"
}

if ((CLUSTER)); then
  cluster start
  # The fence is a trigger, which the nodes' binary log lets only SUPER create
  # unless the log trusts routine creators.
  for node in 1 2 3; do
    mariadb --no-defaults --protocol=socket --socket="$WORK/cluster/node$node/mysqld.sock" -uroot \
      -e "SET GLOBAL log_bin_trust_function_creators = 1"
  done
  direct="Data Source=127.0.0.1;Port=$CLUSTER_PORT;$login"
  clients="$direct;$pooled"
  extra=(--cluster)
else
  server start
  "$BIN/soak-relay" --listen "$RELAY_PORT" --to "$PORT" &
  RELAY_PID=$!
  direct="Data Source=127.0.0.1;Port=$PORT;$login"
  clients="Data Source=127.0.0.1;Port=$RELAY_PORT;$login;$pooled"
  extra=()
fi

say "$THREADS clients for $SECONDS_RUN s"
"$BIN/versalume-soak" --connection-string "$clients" --direct "$direct" --threads "$THREADS" \
  --seconds "$SECONDS_RUN" --ready-file "$READY" "${extra[@]}" &
SOAK_PID=$!
if wait_ready; then
  if ((CLUSTER)); then cluster_faults; else single_server_faults; fi
fi
status=0
wait "$SOAK_PID" || status=$?
SOAK_PID=
for pid in "${FAULT_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
FAULT_PIDS=()
say "versalume-soak ended with status $status"
exit "$status"
