#!/usr/bin/env bash
# Smoke test of the program as a user meets it: a virtual X server with a
# window manager (openbox), the default Bible database in a temporary drive
# root, and xdotool for the mouse and keyboard. Starts the program, opens the
# query window, types a word and a reference, projects a verse, steps to the
# next verses, closes the windows with their close boxes and leaves with
# "Sair". Writes smoke-*.png; exits non-zero on the first step that fails.
# Then runs scripts/app-two-screens.sh, the same on two monitors.
#   scripts/app-smoke.sh [BUILD_DIR [SHOTS_DIR]]
# BUILD_DIR defaults to build-rel (configured and built here in Release);
# SHOTS_DIR to docs. With VL_SMOKE_NO_BUILD=1 (as CTest runs it) the program
# already built in BUILD_DIR is used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-rel}
shots=${2:-docs}
mkdir -p "$shots"
if [[ ${VL_SMOKE_NO_BUILD:-0} != 1 ]]; then
  scripts/install-deps.sh
  if [[ ! -x "$build/bin/versalume" ]]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_SANITIZE=OFF -DVL_BUILD_APP=ON -DVL_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$build" --target versalume >/dev/null
fi

readonly width=1280 height=800
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/Versalume" "$work/runtime"
chmod 700 "$work/runtime"
gunzip -c ../shared/data/mdb-samples/biblia-blivre-jet4.mdb.gz >"$work/Versalume/biblia_nvi.mdb"

# shellcheck source=scripts/x-session.sh
source scripts/x-session.sh
x_session_start "$width" "$height"

fail() {
  echo "smoke: FAILED: $*" >&2
  import -window root "$work/failed.png" && cp "$work/failed.png" /tmp/app-smoke-failed.png
  exit 1
}
step() { echo "smoke: $*"; }
shot() { sleep 1; import -window root "$shots/smoke-$1.png"; step "screenshot $shots/smoke-$1.png"; }
# Waits for the number of mapped windows named "Consulta B…" to become $1.
wait_query_windows() {
  for _ in $(seq 600); do
    if [[ $(xdotool search --onlyvisible --name '^Consulta B' 2>/dev/null | wc -l) -eq $1 ]]; then
      sleep 1  # mapped; let it settle before the next input
      return 0
    fi
    sleep 0.1
  done
  fail "expected $1 query/display windows"
}
XDG_RUNTIME_DIR="$work/runtime" VERSALUME_ROOT="$work" "$build/bin/versalume" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
main=$(xdotool search --sync --onlyvisible --name '^Versalume$' | head -1)
sleep 1
step "main window $main is up"
shot main-window

# "Consulta bíblica": the left button of the bar under the 41-px header.
xdotool mousemove 45 65 click 1
wait_query_windows 1
query=$(xdotool search --onlyvisible --name '^Consulta B' | head -1)
read -r qx qy qw qh <<<"$(x_geometry "$query")"
step "query window at $qx,$qy ${qw}x$qh"
(( qy > 0 && qx >= 0 && qx + qw <= width && qy + qh <= height )) || fail "the query window does not fit the screen"

# The search box lies at x 128, y 14 of the first tab's panel, below the tabs.
xdotool mousemove $((qx + 200)) $((qy + 48)) click 1
xdotool type --delay 60 "amor"
sleep 2
shot query-text
xdotool key ctrl+a
xdotool type --delay 60 "Is 53:5-6"
sleep 2
shot query-reference

# Project the second listed verse: a click on its row, then Enter.
xdotool mousemove $((qx + 60)) $((qy + 100)) click 1
sleep 0.5
xdotool key Return
wait_query_windows 2
display_window=$(xdotool getactivewindow)
[[ $display_window != "$query" ]] || fail "the display window did not open"
xdotool key Down
shot display
xdotool key Up Right
x_click_close_box "$display_window" || fail "no title bar above window $display_window"
wait_query_windows 1
step "display window closed with its close box"

x_click_close_box "$query" || fail "no title bar above window $query"
wait_query_windows 0
step "query window closed with its close box"

# "Sair": the right button of the bar.
xdotool mousemove $((width - 38)) 65 click 1
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then fail "the program did not end on Sair"; fi
wait "$app" || fail "the program ended with status $?"
step "program ended; all steps passed on one screen"

# Then on two screens: the operator console and its output.
cleanup
trap - EXIT
exec scripts/app-two-screens.sh "$build" "$shots"
