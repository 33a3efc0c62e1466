#!/usr/bin/env bash
# Throw-away web server for the HTTP tunnel tests: nginx and php-fpm running
# relay/relay.php without privileges, plain HTTP and HTTPS (a test CA made
# here) on private loopback ports, and a forward proxy with Basic
# authentication.
#
#   scripts/test-web.sh start   write the configurations and start the three servers (idempotent)
#   scripts/test-web.sh stop    stop the servers this script started (idempotent)
#   scripts/test-web.sh env     print the export lines the tests read
#   scripts/test-web.sh status  say whether they run
#
# VL_TEST_WEB_PORT (default 38080) is the HTTP port; HTTPS is VL_TEST_WEB_TLS_PORT
# (default 38443) and the proxy VL_TEST_PROXY_PORT (default 38888). The relay
# may connect only to the MySQL test server (VL_TEST_SERVER_PORT, default
# 33061). A second copy of the relay at /limited/relay.php has its own relay
# folder and small limits (relays in all and per client, the wait for a
# relay's first request) for the tests of those limits. Files live in VL_TEST_WEB_DIR (default /tmp/vl-web-<port>). Servers
# are only ever stopped through the pids they wrote there, and only when the
# process is the expected program started with our configuration.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
HTTP_PORT=${VL_TEST_WEB_PORT:-38080}
TLS_PORT=${VL_TEST_WEB_TLS_PORT:-38443}
PROXY_PORT=${VL_TEST_PROXY_PORT:-38888}
MYSQL_PORT=${VL_TEST_SERVER_PORT:-33061}
DIR=${VL_TEST_WEB_DIR:-/tmp/vl-web-$HTTP_PORT}
PROXY_USER=vl_proxy
PROXY_PASSWORD=proxy_pw
LEASE=6
LIMITED_MAX_RELAYS=3
LIMITED_MAX_PER_CLIENT=2
LIMITED_START_WAIT=2
LIMITED_LEASE=60
# Started by root, the servers' workers run as nobody.
if [[ $(id -u) -eq 0 ]]; then RUN_USER=nobody RUN_GROUP=nogroup; else RUN_USER=$(id -un) RUN_GROUP=$(id -gn); fi

die() { echo "test-web: $*" >&2; exit 1; }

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

nginx_pid() { pid_of "$DIR/nginx.pid" "nginx: master process"; }
fpm_pid() { pid_of "$DIR/php-fpm.pid" "php-fpm: master process ($DIR/php-fpm.conf)"; }
proxy_pid() { pid_of "$DIR/tinyproxy.pid" "tinyproxy -c $DIR/tinyproxy.conf"; }

make_tls() {
  mkdir -p "$DIR/tls"
  (
    cd "$DIR/tls"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Versalume Web Test CA" \
      -keyout ca-key.pem -out ca.pem 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server-key.pem -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3650 \
      -extfile server.ext -out server-cert.pem 2>/dev/null
    rm -f server.csr server.ext
  )
}

write_configs() {
  mkdir -p "$DIR/www/limited" "$DIR/tmp" "$DIR/relays" "$DIR/relays-limited"
  touch "$DIR/php-errors.log" "$DIR/tinyproxy.log"
  chown "$RUN_USER:$RUN_GROUP" "$DIR/relays" "$DIR/relays-limited" "$DIR/php-errors.log" "$DIR/tinyproxy.log"
  chmod 700 "$DIR/relays" "$DIR/relays-limited"
  cp "$ROOT/relay/relay.php" "$DIR/www/relay.php"
  cp "$ROOT/relay/relay.php" "$DIR/www/limited/relay.php"
  cat >"$DIR/relay-config.php" <<PHP
<?php
return [
    'allow' => ['127.0.0.1:$MYSQL_PORT', 'localhost:$MYSQL_PORT'],
    'lease' => $LEASE,
    'socket_dir' => '$DIR/relays',
    'connect_timeout' => 5,
    'max_relays' => 32,
    'max_relays_per_client' => 32,
];
PHP
  cat >"$DIR/relay-config-limited.php" <<PHP
<?php
return [
    'allow' => ['127.0.0.1:$MYSQL_PORT'],
    'lease' => $LIMITED_LEASE,
    'socket_dir' => '$DIR/relays-limited',
    'connect_timeout' => 5,
    'max_relays' => $LIMITED_MAX_RELAYS,
    'max_relays_per_client' => $LIMITED_MAX_PER_CLIENT,
    'start_wait' => $LIMITED_START_WAIT,
];
PHP
  cat >"$DIR/php-fpm.conf" <<CONF
[global]
pid = $DIR/php-fpm.pid
error_log = $DIR/php-fpm.log
daemonize = yes

[relay]
user = $RUN_USER
group = $RUN_GROUP
listen = $DIR/php-fpm.sock
listen.owner = $RUN_USER
listen.group = $RUN_GROUP
listen.mode = 0660
pm = static
pm.max_children = 40
catch_workers_output = yes
php_admin_value[error_log] = $DIR/php-errors.log
CONF
  cat >"$DIR/nginx.conf" <<CONF
worker_processes 1;
$( [[ $(id -u) -eq 0 ]] && echo "user $RUN_USER $RUN_GROUP;" )
pid $DIR/nginx.pid;
error_log $DIR/nginx-error.log;
events { worker_connections 256; }
http {
  log_format tunnel '\$request_method \$request_uri \$content_length \$status';
  access_log $DIR/access.log tunnel;
  client_body_temp_path $DIR/tmp/body;
  fastcgi_temp_path $DIR/tmp/fastcgi;
  proxy_temp_path $DIR/tmp/proxy;
  uwsgi_temp_path $DIR/tmp/uwsgi;
  scgi_temp_path $DIR/tmp/scgi;
  client_max_body_size 4m;
  client_body_buffer_size 4m;
  server {
    listen 127.0.0.1:$HTTP_PORT;
    listen 127.0.0.1:$TLS_PORT ssl;
    ssl_certificate $DIR/tls/server-cert.pem;
    ssl_certificate_key $DIR/tls/server-key.pem;
    root $DIR/www;
    location = /relay.php {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root/relay.php;
      fastcgi_param VL_RELAY_CONFIG $DIR/relay-config.php;
      # The relay-starting request outlives its client; "r" waits for MySQL.
      fastcgi_ignore_client_abort on;
      fastcgi_read_timeout 3600s;
      fastcgi_buffering off;
      fastcgi_buffer_size 1m;
      fastcgi_buffers 4 1m;
      fastcgi_busy_buffers_size 2m;
      fastcgi_pass unix:$DIR/php-fpm.sock;
    }
    location = /limited/relay.php {
      include /etc/nginx/fastcgi_params;
      fastcgi_param SCRIPT_FILENAME \$document_root/limited/relay.php;
      fastcgi_param VL_RELAY_CONFIG $DIR/relay-config-limited.php;
      fastcgi_ignore_client_abort on;
      fastcgi_read_timeout 3600s;
      fastcgi_pass unix:$DIR/php-fpm.sock;
    }
  }
}
CONF
  cat >"$DIR/tinyproxy.conf" <<CONF
Port $PROXY_PORT
$( [[ $(id -u) -eq 0 ]] && printf 'User %s\nGroup %s' "$RUN_USER" "$RUN_GROUP" )
Listen 127.0.0.1
Timeout 600
PidFile "$DIR/tinyproxy.pid"
LogFile "$DIR/tinyproxy.log"
LogLevel Info
MaxClients 50
Allow 127.0.0.1
BasicAuth $PROXY_USER $PROXY_PASSWORD
CONF
}

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

wait_for_port() {
  local i
  for ((i = 0; i < 100; i++)); do
    port_taken "$1" && return 0
    sleep 0.1
  done
  return 1
}

start() {
  if [[ -n $(nginx_pid) && -n $(fpm_pid) && -n $(proxy_pid) ]]; then
    echo "test-web: already running on ports $HTTP_PORT/$TLS_PORT, proxy $PROXY_PORT"
    return 0
  fi
  stop >/dev/null
  local p
  for p in "$HTTP_PORT" "$TLS_PORT" "$PROXY_PORT"; do
    port_taken "$p" && die "port $p is taken by a server this script did not start; set VL_TEST_WEB_PORT"
  done
  rm -rf "$DIR"
  mkdir -p "$DIR"
  make_tls
  write_configs
  php-fpm8.2 --fpm-config "$DIR/php-fpm.conf" --prefix "$DIR" || die "php-fpm did not start (see $DIR/php-fpm.log)"
  nginx -e "$DIR/nginx-error.log" -p "$DIR" -c "$DIR/nginx.conf" || die "nginx did not start"
  tinyproxy -c "$DIR/tinyproxy.conf" || die "tinyproxy did not start"
  wait_for_port "$HTTP_PORT" && wait_for_port "$TLS_PORT" && wait_for_port "$PROXY_PORT" \
    || { stop; die "the servers did not open their ports within 10 s"; }
  echo "test-web: running on 127.0.0.1:$HTTP_PORT (https $TLS_PORT, proxy $PROXY_PORT), files in $DIR"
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
  stop_pid "$(nginx_pid)"
  stop_pid "$(fpm_pid)"
  stop_pid "$(proxy_pid)"
  echo "test-web: stopped"
}

env_lines() {
  [[ -n $(nginx_pid) ]] || return 0
  cat <<EOF
export VL_WEB_URL=http://127.0.0.1:$HTTP_PORT/relay.php VL_WEB_HTTPS_URL=https://localhost:$TLS_PORT/relay.php
export VL_WEB_CA=$DIR/tls/ca.pem VL_WEB_ACCESS_LOG=$DIR/access.log VL_WEB_LEASE=$LEASE
export VL_WEB_LIMITED_URL=http://127.0.0.1:$HTTP_PORT/limited/relay.php VL_WEB_LIMITED_MAX_RELAYS=$LIMITED_MAX_RELAYS
export VL_WEB_LIMITED_MAX_PER_CLIENT=$LIMITED_MAX_PER_CLIENT VL_WEB_LIMITED_START_WAIT=$LIMITED_START_WAIT
export VL_PROXY_HOST=127.0.0.1 VL_PROXY_PORT=$PROXY_PORT VL_PROXY_USER=$PROXY_USER VL_PROXY_PASSWORD=$PROXY_PASSWORD
EOF
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  env) env_lines ;;
  status)
    if [[ -n $(nginx_pid) ]]; then echo "test-web: running (nginx $(nginx_pid), php-fpm $(fpm_pid), proxy $(proxy_pid))"
    else echo "test-web: not running"; fi ;;
  *) die "usage: $0 start|stop|env|status" ;;
esac
