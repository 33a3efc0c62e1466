#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (asserts on), starts the servers the tests talk to, runs every
# test with CTest, and stops the servers again (also when tests fail).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

BUILD=build-test
cmake -S . -B "$BUILD" -G Ninja -DVL_SANITIZE=ON -DVL_BUILD_APP=ON -DVL_BUILD_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" >/dev/null
cmake --build "$BUILD"

# The fuzz targets (a clang build of their own) build and replay their seeds once.
scripts/fuzz.sh 0

# Under CI (CI=true) a server the tests need that does not start is a
# failure; elsewhere its tests skip (tests/TestEnv.h decides the same).
missing_server() {
  if [[ ${CI:-} == true ]]; then
    echo "test.sh: $1 did not start" >&2
    exit 1
  fi
  echo "test.sh: $1 did not start; its tests skip" >&2
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [[ -x scripts/test-server.sh ]]; then
  scripts/test-server.sh start
  trap 'scripts/test-server.sh stop' EXIT
  # shellcheck disable=SC1090
  source <(scripts/test-server.sh env)
fi

# The web server and proxy of the HTTP tunnel tests (after the MySQL server:
# the relay's allow-list names its port).
if [[ -x scripts/test-web.sh ]]; then
  scripts/test-web.sh start
  trap 'scripts/test-web.sh stop; scripts/test-server.sh stop' EXIT
  # shellcheck disable=SC1090
  source <(scripts/test-web.sh env)
fi

# The DNS-SD announcer of the server enumeration tests (after the MySQL
# server: it announces its port), where namespaces and the daemons are there.
if [[ -x scripts/test-dnssd.sh ]] && scripts/test-dnssd.sh available; then
  trap 'scripts/test-dnssd.sh stop; scripts/test-web.sh stop; scripts/test-server.sh stop' EXIT
  if scripts/test-dnssd.sh start; then
    # shellcheck disable=SC1090
    source <(scripts/test-dnssd.sh env)
  else
    missing_server "the DNS-SD announcer"
  fi
fi

# The database cluster of the failover test that loses a node, when its
# packages are installed (ctest -L cluster runs that test alone).
if [[ -x scripts/test-cluster.sh ]] && scripts/test-cluster.sh available; then
  trap 'scripts/test-cluster.sh stop; scripts/test-dnssd.sh stop; scripts/test-web.sh stop; scripts/test-server.sh stop' EXIT
  if scripts/test-cluster.sh start; then
    # shellcheck disable=SC1090
    source <(scripts/test-cluster.sh env)
  else
    missing_server "the cluster"
  fi
fi

ctest --test-dir "$BUILD" --output-on-failure -j2 --timeout 600 "$@"
