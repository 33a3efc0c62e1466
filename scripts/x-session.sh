# A virtual X session for the program's scripted runs, sourced by
# scripts/app-smoke.sh, scripts/app-two-screens.sh and
# scripts/app-remote-browser.sh: an Xvfb server on a free display with the
# openbox window manager, as one screen or as one wide screen split into RandR
# monitors side by side (how a laptop with a projector looks to the program).
#
# Xvfb runs with -noreset: by default it resets itself whenever its last
# client leaves, and a reset throws away the monitors that
# `xrandr --setmonitor` made (xrandr is itself a client that leaves at once),
# so a program started afterwards saw a single screen.
#
# x_session_start WIDTH HEIGHT [MONITORS]
#   Starts the server on a display it finds free (MONITORS side by side, each WIDTH x HEIGHT; default 1)
#   and openbox, exports DISPLAY, and appends their process ids to the
#   caller's array `pids` (the caller kills them on exit). Work files go to
#   the caller's directory $work.

x_session_start() {
  local mon_w=$1 mon_h=$2 monitors=${3:-1}
  # Xvfb picks a free display itself and writes its number to fd 3: two
  # sessions started at once (CTest runs tests side by side) never share one.
  Xvfb -displayfd 3 -screen 0 "$((mon_w * monitors))x${mon_h}x24" -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  local up=0
  for _ in $(seq 100); do
    if [[ -s $work/display ]]; then
      export DISPLAY=:$(tr -d '\n' <"$work/display")
      xdpyinfo >/dev/null 2>&1 && { up=1; break; }
    fi
    sleep 0.1
  done
  (( up )) || { echo "x-session: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; return 1; }
  if (( monitors > 1 )); then
    # 96 dpi: millimetres = pixels * 25.4 / 96. The first monitor keeps the
    # server's one output; the others are monitors without an output.
    local mm_w=$((mon_w * 254 / 960)) mm_h=$((mon_h * 254 / 960)) i output
    for ((i = 0; i < monitors; i++)); do
      output=none
      (( i == 0 )) && output=$(xrandr --listmonitors | awk 'NR == 2 {print $NF}')
      xrandr --setmonitor "monitor-$i" "$mon_w/${mm_w}x$mon_h/$mm_h+$((i * mon_w))+0" "$output" >/dev/null
    done
    [[ $(xrandr --listactivemonitors | head -1) == "Monitors: $monitors" ]] ||
      { echo "x-session: the screen was not split into $monitors monitors" >&2; xrandr --listmonitors >&2; return 1; }
  fi
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  # openbox has taken the screen once it owns the window manager selection.
  for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "x-session: openbox did not start" >&2
  return 1
}

# The client geometry of window $1 on the screen as "X Y W H".
x_geometry() {
  xwininfo -id "$1" | awk -F: '/Absolute upper-left X/{x=$2} /Absolute upper-left Y/{y=$2}
    /^ *Width/{w=$2} /^ *Height/{h=$2} END{printf "%d %d %d %d", x, y, w, h}'
}

# Clicks the close box of the maximized window $1: the right end of the title
# bar that the window manager draws above its client area. Fails when there
# is no room for a title bar above the window.
x_click_close_box() {
  local x y w
  read -r x y w _ <<<"$(x_geometry "$1")"
  (( y > 0 )) || return 1
  xdotool mousemove $((x + w - 10)) $((y / 2)) click 1
}
