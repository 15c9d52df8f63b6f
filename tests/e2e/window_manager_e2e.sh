#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The decoder under a window manager that draws frames (openbox), in its own
# virtual X server:
# - the main window is centred on the screen by its frame, and the help and
#   about windows on the main window by theirs, as measured from outside;
# - while a large capture is read, the reading display stands on the screen
#   where the file dialog was, not a frozen image of the closed dialog.
# Screenshots are left in the output directory. The run takes its time, so
# it is made only once, in the build without sanitizers.
#
# usage: window_manager_e2e.sh PROGRAM OUTPUT_DIRECTORY
set -euo pipefail

program=$(realpath "$1")
out=$(realpath "$2")

if [ -n "${ASAN_OPTIONS+set}" ]; then
  echo "skipped: runs in the build without sanitizers"
  exit 77
fi
source "$(dirname "$(realpath "$0")")/x_session.sh"
require_tools Xvfb openbox xdotool xprop xwininfo import convert

work=$(mktemp -d)
xvfb=
wm=
app=
cleanup() {
  for pid in $app $wm $xvfb; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  [ -n "${DISPLAY:-}" ] && import -window root "$out/wm-e2e-failure.png" 2>/dev/null || true
  echo "--- program output"
  cat "$work/program.log" 2>/dev/null || true
  exit 1
}

# "X Y W H" of the frame around a window: its client area as the X server
# has it, widened by the frame extents that the window manager announces.
frame_of() {
  local id=$1 x y w h left right top bottom
  x=$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$id" | sed -n 's/.*Absolute upper-left Y: *//p')
  w=$(xwininfo -id "$id" | sed -n 's/.*Width: *//p')
  h=$(xwininfo -id "$id" | sed -n 's/.*Height: *//p')
  read -r left right top bottom < <(xprop -id "$id" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ',')
  echo "$((x - ${left:-0})) $((y - ${top:-0})) $((w + ${left:-0} + ${right:-0})) $((h + ${top:-0} + ${bottom:-0}))"
}

# Waits up to 3 seconds until the frame of window $1 stands at $2,$3; the
# window is placed again once the window manager has framed it.
expect_frame_at() {
  local id=$1 want_x=$2 want_y=$3 what=$4 fx fy fw fh
  for ((i = 0; i < 30; i++)); do
    read -r fx fy fw fh < <(frame_of "$id")
    [ "$fx" -eq "$want_x" ] && [ "$fy" -eq "$want_y" ] && return 0
    sleep 0.1
  done
  fail "$what: frame ${fw}x$fh at $fx,$fy, not at $want_x,$want_y"
}

max0() { echo $(($1 < 0 ? 0 : $1)); }

start_x_server
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm=$!
for ((i = 0; i < 100; i++)); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || fail "openbox did not start"

(cd "$work" && exec "$program") >"$work/program.log" 2>&1 &
app=$!

# ---- placement by the frame ------------------------------------------------

main=$(wait_for_window '^  KRVL2  beacon decoder    v1\.6     by  VEMLIK$' 30) || fail "the main window did not come up"
read -r _ _ mw mh < <(frame_of "$main")
[ "$mh" -gt 496 ] || fail "no frame around the main window (${mw}x$mh)"
expect_frame_at "$main" "$(max0 $(((1024 - mw) / 2)))" "$(max0 $(((768 - mh) / 2)))" "main window"
read -r mx my mw mh < <(frame_of "$main")
import -window root "$out/wm-e2e-main.png"

for pair in "alt+h: Help" "alt+a: About"; do
  key=${pair%%:*}
  title=${pair#*: }
  xdotool windowfocus --sync "$main"
  xdotool key "$key"
  window=$(wait_for_window "^ $title\$" 10) || fail "$key did not show the $title window"
  read -r _ _ fw fh < <(frame_of "$window")
  expect_frame_at "$window" "$(max0 $((mx + (mw - fw) / 2)))" "$(max0 $((my + (mh - fh) / 2)))" "$title window"
  import -window root "$out/wm-e2e-$title.png"
  xdotool windowclose "$window" 2>/dev/null || xdotool key --window "$window" alt+F4
  wait_for_no_window "^ $title\$" 5 || fail "the $title window did not close"
done

# ---- the reading display during a long read -------------------------------

# Ninety million empty frames of other stations and a cut one at the end:
# seconds of reading, then the error box.
perl -e 'my $block = "\xC0\x00\x00\xC0" x 262144; print $block for 1 .. 340; print "\xC0\x00\x86"' >"$work/long.kss"

xdotool windowfocus --sync "$main"
import -window root "$out/wm-e2e-idle.png"
xdotool key alt+f
sleep 0.3
xdotool key o
dialog=$(wait_for_window '^Open$' 10) || fail "Alt+F, O did not bring up the file dialog"
read -r dx dy dw dh < <(frame_of "$dialog")
xdotool windowfocus --sync "$dialog"
xdotool key ctrl+a
xdotool type --delay 5 "$work/long.kss"
sleep 0.3
import -window root "$out/wm-e2e-dialog.png"
# A completion list that is open takes a Return of its own.
for ((i = 0; i < 3; i++)); do
  xdotool key Return
  sleep 0.3
  xwininfo -id "$dialog" 2>/dev/null | grep -q 'IsViewable' || break
done
xwininfo -id "$dialog" 2>/dev/null | grep -q 'IsViewable' && fail "the file dialog did not close"
import -window root "$out/wm-e2e-reading.png"
if xdotool search --onlyvisible --name '^krvl2-decoder$' >/dev/null 2>&1; then
  fail "the capture was read before the screen could be looked at"
fi

# Where the dialog stood over the picture, clear of the lines: the picture's
# dark sky in the reading display, the light dialog if its image stayed.
cx=$(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left X: *//p')
cy=$(xwininfo -id "$main" | sed -n 's/.*Absolute upper-left Y: *//p')
ch=$(xwininfo -id "$main" | sed -n 's/.*Height: *//p')
# Between the rows of lines at 136 and 176, right of the short first texts.
patch_x=$((cx + 130))
patch_y=$((cy + ch - 496 + 152))
if ((patch_x < dx || patch_y < dy || patch_x + 100 > dx + dw || patch_y + 20 > dy + dh)); then
  fail "the dialog ($dw x $dh at $dx,$dy) did not cover the patch looked at ($patch_x,$patch_y)"
fi
idle=$(brightness "$out/wm-e2e-idle.png" "$patch_x" "$patch_y" 100 20)
under=$(brightness "$out/wm-e2e-dialog.png" "$patch_x" "$patch_y" 100 20)
reading=$(brightness "$out/wm-e2e-reading.png" "$patch_x" "$patch_y" 100 20)
echo "brightness where the dialog was: idle $idle, dialog $under, reading $reading"
((under > idle + 60)) || fail "the dialog did not cover the picture ($under against $idle)"
((reading < idle + 30)) || fail "the closed dialog still shows during the read (brightness $reading, picture $idle)"

box=$(wait_for_window '^krvl2-decoder$' 120) || fail "no error box after the read"
xdotool windowfocus --sync "$box"
xdotool key Return
wait_for_no_window '^krvl2-decoder$' 5 || fail "the error box did not close"
kill -0 "$app" 2>/dev/null || fail "the program ended"
echo "passed; screenshots in $out"
