#!/usr/bin/env bash
# The phone remote end to end in a real browser: gives the test program
# app_remote_browser (tests/app/RemoteBrowser_e2e.cpp) an X session of one
# wide screen split into two monitors with openbox, where it starts the
# program with the remote on a free loopback port and drives headless
# chromium as a phone and a stage screen. The phone's and the stage's
# screenshots (remote-phone.png, remote-palco.png) go to SHOTS_DIR.
#   scripts/app-remote-browser.sh BUILD_DIR [SHOTS_DIR]
# Uses the programs already built in BUILD_DIR (targets versalume and
# app_remote_browser). Without chromium the test skips, and fails under CI.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/app-remote-browser.sh BUILD_DIR [SHOTS_DIR]}
shots=$(realpath -m "${2:-docs}")

readonly width=1280 height=800
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"

# shellcheck source=scripts/x-session.sh
source scripts/x-session.sh
x_session_start "$width" "$height" 2

XDG_RUNTIME_DIR="$work/runtime" VL_SHOTS_DIR="$shots" VL_SOURCE_DIR=${VL_SOURCE_DIR:-$PWD} \
  "$build/bin/app_remote_browser"
