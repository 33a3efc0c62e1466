#!/usr/bin/env bash
# Throw-away three-node MariaDB Galera cluster on loopback with HAProxy in
# front, for the failover test that loses a node.
#
#   scripts/test-cluster.sh start    create the nodes' data, start them (node 1 bootstraps) and HAProxy
#   scripts/test-cluster.sh stop     stop HAProxy and the nodes (node 1, the bootstrap node, last)
#   scripts/test-cluster.sh kill N   kill node N at once (SIGKILL), as a crash would
#   scripts/test-cluster.sh rejoin N start a stopped or killed node N again; it joins the running
#                                    cluster (state transfer from a member) and is waited for until synced
#   scripts/test-cluster.sh env      print the export lines the test reads
#   scripts/test-cluster.sh status   say what runs
#   scripts/test-cluster.sh available  succeed when galera-4 and haproxy are installed
#
# VL_TEST_CLUSTER_PORT (default 33600) is HAProxy's port; node N listens on
# port + N (SQL), + 10 + N (group communication), + 20 + N (incremental
# transfer) and + 30 + N (state transfer). VL_TEST_CLUSTER_DIR (default
# /tmp/vl-cluster-<port>) holds the nodes' folders. The nodes run as the
# mysql user: the joiners' rsync daemon writes their data folders as that
# user. Processes are only ever stopped through the pids written here.
set -euo pipefail

PORT=${VL_TEST_CLUSTER_PORT:-33600}
DIR=${VL_TEST_CLUSTER_DIR:-/tmp/vl-cluster-$PORT}
NODES=3
PROVIDER=/usr/lib/galera/libgalera_smm.so
HAPROXY_PID=$DIR/haproxy.pid
USER_NAME=vl_native
USER_PASSWORD=native_pw

die() { echo "test-cluster: $*" >&2; exit 1; }

node_dir() { echo "$DIR/node$1"; }
sql_port() { echo $((PORT + $1)); }
gcomm_port() { echo $((PORT + 10 + $1)); }

# The pid in a pid file when it names a live process whose command line
# carries marker.
live_pid() {
  local file=$1 marker=$2 pid
  [[ -f $file ]] || return 0
  pid=$(tr -dc 0-9 <"$file")
  [[ -n $pid && -r /proc/$pid/cmdline ]] || return 0
  [[ $(tr '\0' ' ' <"/proc/$pid/cmdline") == *"$marker"* ]] && echo "$pid"
  return 0
}

node_pid() { live_pid "$(node_dir "$1")/mariadbd.pid" "--datadir=$(node_dir "$1")/data "; }
haproxy_pid() { live_pid "$HAPROXY_PID" "$DIR/haproxy.cfg"; }

cluster_address() {
  local list="" n
  for ((n = 1; n <= NODES; n++)); do list+="${list:+,}127.0.0.1:$(gcomm_port "$n")"; done
  echo "gcomm://$list"
}

# start_node N [bootstrap]: the bootstrap node starts a new cluster, any
# other joins the members it finds.
start_node() {
  local n=$1 d
  d=$(node_dir "$n")
  local bootstrap=()
  [[ ${2:-} == bootstrap ]] && bootstrap=(--wsrep-new-cluster)
  setsid mariadbd --no-defaults --user=mysql --datadir="$d/data" --bind-address=127.0.0.1 \
    --port="$(sql_port "$n")" --socket="$d/mysqld.sock" --pid-file="$d/mariadbd.pid" --log-error="$d/error.log" \
    --skip-name-resolve --innodb-buffer-pool-size=32M --binlog-format=ROW --default-storage-engine=InnoDB \
    --innodb-autoinc-lock-mode=2 --wsrep-on=ON --wsrep-provider="$PROVIDER" --wsrep-cluster-name=vl_test \
    --wsrep-cluster-address="$(cluster_address)" --wsrep-node-name="node$n" \
    --wsrep-node-address="127.0.0.1:$(gcomm_port "$n")" \
    --wsrep-provider-options="gmcast.listen_addr=tcp://127.0.0.1:$(gcomm_port "$n");ist.recv_addr=127.0.0.1:$((PORT + 20 + n));evs.suspect_timeout=PT2S;evs.inactive_timeout=PT4S;evs.install_timeout=PT4S;evs.keepalive_period=PT0.5S;evs.inactive_check_period=PT0.5S" \
    --wsrep-sst-method=rsync --wsrep-sst-receive-address="127.0.0.1:$((PORT + 30 + n))" \
    "${bootstrap[@]}" </dev/null >/dev/null 2>&1 &
}

# Waits until node n answers and is a synced member of the cluster.
wait_synced() {
  local n=$1 d i state
  d=$(node_dir "$n")
  for ((i = 0; i < 600; i++)); do
    state=$(mariadb --no-defaults --protocol=socket --socket="$d/mysqld.sock" -uroot -N \
      -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null | cut -f2) || true
    [[ $state == Synced ]] && return 0
    sleep 0.1
  done
  tail -n 30 "$d/error.log" >&2 || true
  die "node $n did not join within 60 s"
}

write_haproxy_cfg() {
  {
    echo "global"
    echo "  maxconn 256"
    echo "defaults"
    echo "  mode tcp"
    echo "  option redispatch"
    echo "  retries 3"
    echo "  timeout connect 1s"
    echo "  timeout client 1h"
    echo "  timeout server 1h"
    echo "listen mariadb"
    echo "  bind 127.0.0.1:$PORT"
    echo "  balance first"
    local n
    for ((n = 1; n <= NODES; n++)); do
      echo "  server node$n 127.0.0.1:$(sql_port "$n") check inter 1s fall 2 rise 1"
    done
  } >"$DIR/haproxy.cfg"
}

start() {
  [[ -f $PROVIDER ]] || die "galera-4 is not installed"
  command -v haproxy >/dev/null || die "haproxy is not installed"
  local n d alive=0
  for ((n = 1; n <= NODES; n++)); do [[ -n $(node_pid "$n") ]] && alive=$((alive + 1)); done
  if ((alive == NODES)) && [[ -n $(haproxy_pid) ]]; then
    echo "test-cluster: already running"
    return 0
  fi
  # What an earlier run left (a killed node, a lone survivor) is stopped and renewed.
  stop >/dev/null
  rm -rf "$DIR"
  mkdir -p "$DIR"
  chmod 755 "$DIR"
  for ((n = 1; n <= NODES; n++)); do
    d=$(node_dir "$n")
    mkdir -p "$d/data"  # the joiners' folders stay empty until their state transfer
    chown -R mysql:mysql "$d"
  done
  mariadb-install-db --no-defaults --user=mysql --datadir="$(node_dir 1)/data" \
    --auth-root-authentication-method=normal --skip-test-db >"$DIR/install.log" 2>&1 \
    || { cat "$DIR/install.log" >&2; die "mariadb-install-db failed"; }
  start_node 1 bootstrap
  wait_synced 1
  mariadb --no-defaults --protocol=socket --socket="$(node_dir 1)/mysqld.sock" -uroot <<SQL
CREATE DATABASE IF NOT EXISTS test;
CREATE USER '$USER_NAME'@'%' IDENTIFIED BY '$USER_PASSWORD';
GRANT ALL ON test.* TO '$USER_NAME'@'%';
GRANT SELECT, PROCESS ON *.* TO '$USER_NAME'@'%';
SQL
  for ((n = 2; n <= NODES; n++)); do
    start_node "$n"
    wait_synced "$n"
  done
  write_haproxy_cfg
  haproxy -f "$DIR/haproxy.cfg" -D -p "$HAPROXY_PID"
  echo "test-cluster: $NODES nodes on 127.0.0.1:$(sql_port 1)-$(sql_port "$NODES"), HAProxy on 127.0.0.1:$PORT"
}

stop_pid() {
  local pid=$1 signal=$2 i
  [[ -n $pid ]] || return 0
  kill "-$signal" "$pid" 2>/dev/null || true
  for ((i = 0; i < 600; i++)); do
    [[ -d /proc/$pid ]] || return 0
    sleep 0.1
  done
  die "pid $pid did not stop within 60 s"
}

stop() {
  stop_pid "$(haproxy_pid)" TERM
  local n
  for ((n = NODES; n >= 1; n--)); do stop_pid "$(node_pid "$n")" TERM; done
  echo "test-cluster: stopped"
}

kill_node() {
  local n=$1
  [[ $n =~ ^[1-9]$ ]] && ((n <= NODES)) || die "no node $n"
  stop_pid "$(node_pid "$n")" KILL
}

rejoin_node() {
  local n=$1
  [[ $n =~ ^[1-9]$ ]] && ((n <= NODES)) || die "no node $n"
  [[ -z $(node_pid "$n") ]] || die "node $n is running"
  start_node "$n"
  wait_synced "$n"
  echo "test-cluster: node $n joined again"
}

env_lines() {
  [[ -n $(haproxy_pid) ]] || return 0
  echo "export VL_CLUSTER_HOST=127.0.0.1 VL_CLUSTER_PORT=$PORT VL_CLUSTER_USER=$USER_NAME VL_CLUSTER_PASSWORD=$USER_PASSWORD"
}

case ${1:-} in
  available) [[ -f $PROVIDER ]] && command -v haproxy >/dev/null ;;
  start) start ;;
  stop) stop ;;
  kill) kill_node "${2:-}" ;;
  rejoin) rejoin_node "${2:-}" ;;
  env) env_lines ;;
  status)
    for ((n = 1; n <= NODES; n++)); do echo "node$n: pid $(node_pid "$n")"; done
    echo "haproxy: pid $(haproxy_pid)"
    ;;
  *) echo "usage: $0 start|stop|kill N|rejoin N|env|status|available" >&2; exit 2 ;;
esac
