#!/usr/bin/env bash
# Throw-away MariaDB server for the tests: a private data directory, a private
# port on 127.0.0.1, TLS files made here, and one user per login method.
#
#   scripts/test-server.sh start   create the data directory and start the server (idempotent)
#   scripts/test-server.sh stop    stop the server this script started (idempotent)
#   scripts/test-server.sh env     print the export lines the tests read
#   scripts/test-server.sh status  say whether it runs
#   scripts/test-server.sh resume  start a stopped server again on its data directory (kept as it was)
#
# VL_TEST_SERVER_PORT (default 33061) and VL_TEST_SERVER_DIR (default
# /tmp/vl-mariadb-<port>) choose the port and the directory. The server is
# only ever stopped through the pid it wrote into that directory, and only when
# that process is a mariadbd running on that data directory.
set -euo pipefail

PORT=${VL_TEST_SERVER_PORT:-33061}
DIR=${VL_TEST_SERVER_DIR:-/tmp/vl-mariadb-$PORT}
DATA=$DIR/data
TLS=$DIR/tls
SOCK=$DIR/mysqld.sock
PIDFILE=$DIR/mariadbd.pid
LOG=$DIR/mariadbd.log
# A second data directory for the embedded server the tests start in-process,
# and a copy of it for the provider's tests (one server at a time may use a
# folder; the two test programs run at the same time).
EMBEDDED_DATA=$DIR/embedded-data
EMBEDDED_PROVIDER_DATA=$DIR/embedded-provider-data
EMBEDDED_LIBRARY=libmariadbd.so.19

# Users of the tests, one per login method: name, password.
NATIVE_USER=vl_native;  NATIVE_PASSWORD=native_pw
EMPTY_USER=vl_empty
OLD_USER=vl_old;        OLD_PASSWORD=old_pw
ED_USER=vl_ed25519;     ED_PASSWORD=ed25519_pw
SSL_USER=vl_ssl;        SSL_PASSWORD=ssl_pw
X509_USER=vl_x509;      X509_PASSWORD=x509_pw

die() { echo "test-server: $*" >&2; exit 1; }

# The pid of our server, or nothing: the pid file must name a live mariadbd
# whose command line carries our data directory.
our_pid() {
  [[ -f $PIDFILE ]] || return 0
  local pid
  pid=$(tr -dc 0-9 <"$PIDFILE")
  [[ -n $pid && -r /proc/$pid/cmdline ]] || return 0
  local cmd
  cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline")
  [[ $cmd == *mariadbd* && $cmd == *"--datadir=$DATA "* ]] && echo "$pid"
  return 0
}

admin() { mariadb --no-defaults --protocol=socket --socket="$SOCK" -uroot "$@"; }

make_tls() {
  mkdir -p "$TLS"
  (
    cd "$TLS"
    openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Versalume Test CA" \
      -keyout ca-key.pem -out ca.pem 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
      -keyout server-key.pem -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3650 \
      -extfile server.ext -out server-cert.pem 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=Versalume Test Client" \
      -keyout client-key.pem -out client.csr 2>/dev/null
    openssl x509 -req -in client.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 3650 \
      -out client-cert.pem 2>/dev/null
    rm -f server.csr client.csr server.ext
  )
}

create_users() {
  local old_hash
  old_hash=$(admin -N -e "SELECT OLD_PASSWORD('$OLD_PASSWORD')")
  admin <<SQL
CREATE DATABASE IF NOT EXISTS test;
CREATE USER '$NATIVE_USER'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$NATIVE_PASSWORD');
CREATE USER '$EMPTY_USER'@'%' IDENTIFIED VIA mysql_native_password USING '';
CREATE USER '$OLD_USER'@'%' IDENTIFIED VIA mysql_old_password USING '$old_hash';
CREATE USER '$ED_USER'@'%' IDENTIFIED VIA ed25519 USING PASSWORD('$ED_PASSWORD');
CREATE USER '$SSL_USER'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$SSL_PASSWORD') REQUIRE SSL;
CREATE USER '$X509_USER'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$X509_PASSWORD') REQUIRE X509;
GRANT ALL ON test.* TO '$NATIVE_USER'@'%', '$EMPTY_USER'@'%', '$OLD_USER'@'%', '$ED_USER'@'%', '$SSL_USER'@'%', '$X509_USER'@'%';
GRANT SELECT, PROCESS ON *.* TO '$NATIVE_USER'@'%';
-- a second database for the dump tests
CREATE DATABASE IF NOT EXISTS test2;
GRANT ALL ON test2.* TO '$NATIVE_USER'@'%';
-- the databases the hostile-names tests create and drop
GRANT ALL ON \`vl\\_hostile%\`.* TO '$NATIVE_USER'@'%';
SQL
}

# The embedded server's data directory, when its library is installed; the
# tests connect to a database "test".
prepare_embedded() {
  rm -rf "$EMBEDDED_DATA" "$EMBEDDED_PROVIDER_DATA"
  ldconfig -p | grep -q "$EMBEDDED_LIBRARY" || return 0
  # Each folder installed on its own: InnoDB records where its files lie.
  local data
  for data in "$EMBEDDED_DATA" "$EMBEDDED_PROVIDER_DATA"; do
    mariadb-install-db --no-defaults --user=root --datadir="$data" \
      --auth-root-authentication-method=normal --skip-test-db >"$DIR/install-embedded.log" 2>&1 \
      || { cat "$DIR/install-embedded.log" >&2; die "mariadb-install-db failed for the embedded server"; }
    mkdir -p "$data/test"
  done
}

start() {
  if [[ -n $(our_pid) ]]; then
    echo "test-server: already running on port $PORT (pid $(our_pid))"
    return 0
  fi
  if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then
    die "port $PORT is taken by a server this script did not start; set VL_TEST_SERVER_PORT"
  fi
  # A directory left by an earlier run without a live server is ours to renew.
  rm -rf "$DATA" "$TLS"
  mkdir -p "$DIR"
  make_tls
  mariadb-install-db --no-defaults --user=root --datadir="$DATA" \
    --auth-root-authentication-method=normal --skip-test-db >"$DIR/install.log" 2>&1 \
    || { cat "$DIR/install.log" >&2; die "mariadb-install-db failed"; }
  prepare_embedded
  launch
  wait_ready
  create_users
  echo "test-server: running on 127.0.0.1:$PORT (pid $(our_pid)), data in $DIR"
}

# setsid: the server must outlive the shell that started it and not receive
# the terminal's signals.
launch() {
  setsid mariadbd --no-defaults --user=root --datadir="$DATA" --bind-address=127.0.0.1 \
    --port="$PORT" --socket="$SOCK" --pid-file="$PIDFILE" --log-error="$LOG" \
    --skip-name-resolve --innodb-buffer-pool-size=64M --plugin-load-add=auth_ed25519 \
    --secure-auth=0 --local-infile=1 --max-allowed-packet=64M \
    --ssl-ca="$TLS/ca.pem" --ssl-cert="$TLS/server-cert.pem" --ssl-key="$TLS/server-key.pem" \
    </dev/null >/dev/null 2>&1 &
}

wait_ready() {
  local i
  for ((i = 0; i < 300; i++)); do
    if mariadb-admin --no-defaults --protocol=socket --socket="$SOCK" -uroot ping >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  [[ -f $LOG ]] && tail -n 30 "$LOG" >&2
  stop
  die "server did not answer within 30 s"
}

# The tests that stop the server bring it back with its users and tables.
resume() {
  if [[ -n $(our_pid) ]]; then
    return 0
  fi
  [[ -d $DATA ]] || die "no data directory in $DIR: start the server first"
  launch
  wait_ready
  echo "test-server: resumed on 127.0.0.1:$PORT (pid $(our_pid))"
}

stop() {
  local pid
  pid=$(our_pid)
  if [[ -z $pid ]]; then
    return 0
  fi
  kill -TERM "$pid"
  local i
  for ((i = 0; i < 600; i++)); do
    [[ -d /proc/$pid ]] || { echo "test-server: stopped"; return 0; }
    sleep 0.1
  done
  die "server pid $pid did not stop within 60 s"
}

env_lines() {
  [[ -n $(our_pid) ]] || return 0
  cat <<EOF
export VL_MYSQL_HOST=127.0.0.1 VL_MYSQL_PORT=$PORT VL_MYSQL_SOCKET=$SOCK VL_MYSQL_DATABASE=test
export VL_MYSQL_USER=$NATIVE_USER VL_MYSQL_PASSWORD=$NATIVE_PASSWORD
export VL_MYSQL_EMPTY_USER=$EMPTY_USER
export VL_MYSQL_OLD_USER=$OLD_USER VL_MYSQL_OLD_PASSWORD=$OLD_PASSWORD
export VL_MYSQL_ED25519_USER=$ED_USER VL_MYSQL_ED25519_PASSWORD=$ED_PASSWORD
export VL_MYSQL_SSL_USER=$SSL_USER VL_MYSQL_SSL_PASSWORD=$SSL_PASSWORD
export VL_MYSQL_X509_USER=$X509_USER VL_MYSQL_X509_PASSWORD=$X509_PASSWORD
export VL_MYSQL_SSL_CA=$TLS/ca.pem VL_MYSQL_SSL_CERT=$TLS/client-cert.pem VL_MYSQL_SSL_KEY=$TLS/client-key.pem
EOF
  [[ -d $EMBEDDED_DATA ]] && echo "export VL_EMBEDDED_DATADIR=$EMBEDDED_DATA"
  [[ -d $EMBEDDED_PROVIDER_DATA ]] && echo "export VL_EMBEDDED_PROVIDER_DATADIR=$EMBEDDED_PROVIDER_DATA"
  return 0
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  resume) resume ;;
  env) env_lines ;;
  status) if [[ -n $(our_pid) ]]; then echo "running (pid $(our_pid), port $PORT)"; else echo "stopped"; fi ;;
  *) echo "usage: $0 start|stop|resume|env|status" >&2; exit 2 ;;
esac
