#!/usr/bin/env bash
# Throw-away DNS-SD announcer for the server enumeration tests: a private
# D-Bus system bus (its own socket and a permissive configuration) and an
# avahi-daemon on it that announces the MySQL test server as "_mysql._tcp".
# The daemon runs in network and mount namespaces of its own: its only
# network is a loopback interface made multicast-capable there, so no mDNS
# packet leaves the namespace, and its pid file and static services are
# files of this script, not the system's.
#
#   scripts/test-dnssd.sh start      start the bus and the daemon (idempotent)
#   scripts/test-dnssd.sh stop       stop what this script started (idempotent)
#   scripts/test-dnssd.sh env        print the export lines the tests read
#   scripts/test-dnssd.sh status     say whether they run
#   scripts/test-dnssd.sh available  exit 0 when the packages and privileges are there
#
# The announced port is VL_TEST_SERVER_PORT (default 33061). Files live in
# VL_TEST_DNSSD_DIR (default /tmp/vl-dnssd-<port>). Processes are only ever
# stopped through the pids written there, and only when the process is the
# expected program started with our configuration. Needs root (namespaces).
set -euo pipefail

MYSQL_PORT=${VL_TEST_SERVER_PORT:-33061}
DIR=${VL_TEST_DNSSD_DIR:-/tmp/vl-dnssd-$MYSQL_PORT}
HOST_NAME=versalume-test

die() { echo "test-dnssd: $*" >&2; exit 1; }

# The pid in file $1 when it is a live process whose command line holds $2.
pid_of() {
  [[ -f $1 ]] || return 0
  local pid cmd
  pid=$(tr -dc 0-9 <"$1")
  [[ -n $pid && -r /proc/$pid/cmdline ]] || return 0
  cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline")
  [[ $cmd == *"$2"* ]] && echo "$pid"
  return 0
}

bus_pid() { pid_of "$DIR/dbus.pid" "dbus-daemon --config-file=$DIR/bus.conf"; }
avahi_pid() { pid_of "$DIR/avahi.pid" "avahi-daemon -f $DIR/avahi-daemon.conf"; }

available() {
  [[ $(id -u) -eq 0 ]] && command -v dbus-daemon >/dev/null && command -v avahi-daemon >/dev/null \
    && command -v unshare >/dev/null && unshare --net --mount true 2>/dev/null
}

write_configs() {
  mkdir -p "$DIR/run" "$DIR/services"
  cat >"$DIR/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$DIR/bus.sock</listen>
  <pidfile>$DIR/dbus.pid</pidfile>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  cat >"$DIR/avahi-daemon.conf" <<CONF
[server]
host-name=$HOST_NAME
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  cat >"$DIR/services/mysql.service" <<CONF
<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name>Versalume test server $MYSQL_PORT</name>
  <service><type>_mysql._tcp</type><port>$MYSQL_PORT</port></service>
</service-group>
CONF
}

# Waits until the daemon says it announces the service (10 s at most).
wait_for_announcement() {
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q 'successfully established' "$DIR/avahi.log" 2>/dev/null && return 0
    [[ -d /proc/$(tr -dc 0-9 <"$DIR/avahi.pid") ]] || return 1
    sleep 0.1
  done
  return 1
}

start() {
  if [[ -n $(bus_pid) && -n $(avahi_pid) ]]; then
    echo "test-dnssd: already running (bus $DIR/bus.sock)"
    return 0
  fi
  available || die "needs root, dbus-daemon, avahi-daemon and unshare (network namespaces)"
  stop >/dev/null
  rm -rf "$DIR"
  mkdir -p "$DIR"
  write_configs
  dbus-daemon --config-file="$DIR/bus.conf" --fork || die "dbus-daemon did not start"
  # unshare execs the shell, which execs the daemon: the pid stays the daemon's.
  DBUS_SYSTEM_BUS_ADDRESS="unix:path=$DIR/bus.sock" unshare --net --mount --propagation private \
    sh -c "ip link set lo up && ip link set lo multicast on && mount --bind '$DIR/run' /run \
      && mount --bind '$DIR/services' /etc/avahi/services \
      && exec avahi-daemon -f '$DIR/avahi-daemon.conf' --no-drop-root --no-chroot --no-rlimits --no-proc-title" \
    </dev/null >"$DIR/avahi.log" 2>&1 &
  echo $! >"$DIR/avahi.pid"
  wait_for_announcement || { stop; die "avahi-daemon did not announce the service (see $DIR/avahi.log)"; }
  echo "test-dnssd: announcing _mysql._tcp port $MYSQL_PORT on bus $DIR/bus.sock"
}

stop_pid() {
  local pid=$1 i
  [[ -n $pid ]] || return 0
  kill -TERM "$pid"
  for ((i = 0; i < 100; i++)); do
    [[ -d /proc/$pid ]] || return 0
    sleep 0.1
  done
  die "pid $pid did not stop within 10 s"
}

stop() {
  stop_pid "$(avahi_pid)"
  stop_pid "$(bus_pid)"
  echo "test-dnssd: stopped"
}

env_lines() {
  [[ -n $(avahi_pid) ]] || return 0
  echo "export VL_DNSSD_BUS=unix:path=$DIR/bus.sock VL_DNSSD_PORT=$MYSQL_PORT"
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  env) env_lines ;;
  available) available ;;
  status)
    if [[ -n $(avahi_pid) ]]; then echo "test-dnssd: running (bus $(bus_pid), avahi-daemon $(avahi_pid))"
    else echo "test-dnssd: not running"; fi ;;
  *) die "usage: $0 start|stop|env|status|available" ;;
esac
