#!/usr/bin/env bash
# The program on two screens as an operator meets it: one wide virtual X
# screen split into two RandR monitors (the operator's and the projector),
# openbox, the default Bible database in a temporary drive root, xdotool for
# the keyboard and mouse. Opens the query window, which carries the operator
# console on the first monitor while the output covers the second; projects
# "Jo 3:16" with Enter; checks by the pixels of the second monitor that it
# shows the verse and nothing else (no title bar, button or panel: only the
# background and the text's blue and red, blended at their edges); blanks it
# to black with F8 and back; closes the console and leaves with "Sair".
# Writes console-two-screens*.png; exits non-zero on the first step that fails.
#   scripts/app-two-screens.sh BUILD_DIR [SHOTS_DIR]
# Uses the program already built in BUILD_DIR (scripts/app-smoke.sh builds it
# and then runs this).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/app-two-screens.sh BUILD_DIR [SHOTS_DIR]}
shots=${2:-docs}
mkdir -p "$shots"

readonly width=1280 height=800
# The colours of a projected verse (app/SlideView.h): the text, the reference.
readonly verse_ink="0 0 255" reference_ink="255 0 0"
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
x_session_start "$width" "$height" 2

fail() {
  echo "two screens: FAILED: $*" >&2
  import -window root "$work/failed.png" && cp "$work/failed.png" /tmp/app-two-screens-failed.png
  exit 1
}
step() { echo "two screens: $*"; }
# The projector's monitor as it is now, into $1.
projector_shot() { import -window root -crop "${width}x$height+$width+0" +repage "$1"; }

# Checks image $1 of the projector: its most common colour is the background;
# every other colour must be the background blended with the verse's or the
# reference's ink (antialiased text), and at least $2 pixels must be each ink
# itself. Prints what is wrong; succeeds when nothing is.
check_clean_output() {
  convert "$1" -alpha off -format %c histogram:info:- |
    sed -nE 's/^ *([0-9]+): *\( *([0-9.]+), *([0-9.]+), *([0-9.]+).*/\1 \2 \3 \4/p' |
    awk -v inks="$verse_ink $reference_ink" -v least="$2" -v tolerance=8 '
      function abs(v) { return v < 0 ? -v : v }
      { n[NR] = $1; r[NR] = $2; g[NR] = $3; b[NR] = $4; if ($1 > n[best]) best = NR }
      END {
        split(inks, ink, " ")
        bg[1] = r[best]; bg[2] = g[best]; bg[3] = b[best]
        foreign = 0
        for (i = 1; i <= NR; i++) {
          c[1] = r[i]; c[2] = g[i]; c[3] = b[i]
          blended = 0
          for (k = 0; k < 2; k++) {
            # How far towards ink k the colour is, along the channel that moves most.
            far = 1
            for (ch = 2; ch <= 3; ch++) if (abs(ink[3*k+ch] - bg[ch]) > abs(ink[3*k+far] - bg[far])) far = ch
            span = ink[3*k+far] - bg[far]
            if (span == 0) continue
            t = (c[far] - bg[far]) / span
            if (t < -0.05 || t > 1.05) continue
            fits = 1
            for (ch = 1; ch <= 3; ch++) if (abs(bg[ch] + t * (ink[3*k+ch] - bg[ch]) - c[ch]) > tolerance) fits = 0
            if (fits) { blended = 1; if (t > 0.95) solid[k] += n[i] }
          }
          if (!blended) { foreign += n[i]; if (shown++ < 10) printf "  colour (%d,%d,%d) on %d pixels\n", c[1], c[2], c[3], n[i] }
        }
        if (foreign > 0) printf "  %d pixels neither background (%d,%d,%d) nor text\n", foreign, bg[1], bg[2], bg[3]
        if (solid[0] < least) printf "  only %d pixels of the verse colour\n", solid[0]
        if (solid[1] < least) printf "  only %d pixels of the reference colour\n", solid[1]
        exit (foreign > 0 || solid[0] < least || solid[1] < least)
      }'
}

# Waits (up to 20 s: a sanitizer build on a busy machine is slow) until the
# projector shows a clean slide, its picture in $1; prints what is wrong
# with the last picture otherwise.
wait_clean_output() {
  local problems
  for _ in $(seq 40); do
    projector_shot "$1"
    problems=$(check_clean_output "$1" 100) && return 0
    sleep 0.5
  done
  echo "$problems"
  return 1
}
# The colours of the projector's picture $1, one per line.
colours_of() { convert "$1" -alpha off -format %c histogram:info:- | sed -nE 's/.*\) *(#[0-9A-F]{6}).*/\1/p' | sort -u; }

XDG_RUNTIME_DIR="$work/runtime" VERSALUME_ROOT="$work" "$build/bin/versalume" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
main=$(xdotool search --sync --onlyvisible --name '^Versalume$' | head -1)
read -r mx my mw _ <<<"$(x_geometry "$main")"
(( mx + mw <= width )) || fail "the main window is not on the operator's monitor ($mx,$my ${mw} wide)"
sleep 1
step "main window $main is up on the operator's monitor"

# "Consulta bíblica": the left button of the bar under the 41-px header.
xdotool mousemove 45 65 click 1
query=""
output=""
for _ in $(seq 300); do
  query=$(xdotool search --onlyvisible --name '^Consulta B' 2>/dev/null | head -1 || true)
  output=$(xdotool search --onlyvisible --name '^Versalume - proje' 2>/dev/null | head -1 || true)
  [[ -n $query && -n $output ]] && break
  sleep 0.1
done
[[ -n $query ]] || fail "the query window did not open"
[[ -n $output ]] || fail "the output window did not open"
sleep 1
read -r qx qy qw qh <<<"$(x_geometry "$query")"
(( qy > 0 && qx >= 0 && qx + qw <= width )) || fail "the console is not on the operator's monitor ($qx,$qy ${qw}x$qh)"
read -r ox oy ow oh <<<"$(x_geometry "$output")"
[[ "$ox $oy $ow $oh" == "$width 0 $width $height" ]] || fail "the output is at $ox,$oy ${ow}x$oh, not over the projector"
step "console at $qx,$qy ${qw}x$qh; output covers the projector at $ox,$oy ${ow}x$oh"

# The cursor starts in the search box; Enter sends the reference live.
xdotool type --delay 60 "Jo 3:16"
sleep 1
xdotool key Return
problems=$(wait_clean_output "$work/live.png") || fail "the projector does not show a clean slide:
$problems"
import -window root "$shots/console-two-screens.png"
cp "$work/live.png" "$shots/console-two-screens-output.png"
step "João 3:16 is live, nothing but the slide on the projector; $shots/console-two-screens*.png"
[[ $(xdotool getactivewindow) == "$query" ]] || fail "the console lost the keyboard to the output"

xdotool key F8
for _ in $(seq 40); do
  projector_shot "$work/black.png"
  [[ $(colours_of "$work/black.png") == "#000000" ]] && break
  sleep 0.5
done
[[ $(colours_of "$work/black.png") == "#000000" ]] || fail "F8 did not turn the projector black"
xdotool key F8
wait_clean_output "$work/back.png" >/dev/null || fail "F8 again did not bring the slide back"
step "F8 blacks the projector out and brings the slide back"

x_click_close_box "$query" || fail "no title bar above the console"
for _ in $(seq 100); do
  xdotool search --onlyvisible --name '^Versalume - proje' >/dev/null 2>&1 || break
  sleep 0.1
done
if xdotool search --onlyvisible --name '^Versalume - proje' >/dev/null 2>&1; then fail "the output stayed after the console closed"; fi
step "closing the console ends the output"

# "Sair": the right button of the bar.
xdotool mousemove $((width - 38)) 65 click 1
for _ in $(seq 300); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then fail "the program did not end on Sair"; fi
wait "$app" || fail "the program ended with status $?"
step "program ended; all steps passed"
