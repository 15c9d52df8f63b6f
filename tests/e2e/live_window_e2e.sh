#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A pass watched in the window as it arrives, end to end, in the window's own
# virtual X server: six KRVL2 beacons and another station's frame made into
# AFSK 1200 audio, which a real sound-card modem demodulates and serves on its
# KISS TCP port; the decoder, started with --kiss-tcp and --record, waits with
# the picture, shows the beacons as they come (a look in the middle of the
# pass and at its end), steps back to the first frame
# with Ctrl+Home and on to the third with Ctrl+G, and leaves through "Exit"
# with exit code 0 and the pass complete in the record. Screenshots of each
# step are left in the output directory. Once only, in the build without
# sanitizers, like the modem's test of krvl2-dump.
#
# usage: live_window_e2e.sh PROGRAM KRVL2_DUMP OUTPUT_DIRECTORY
set -euo pipefail

program=$(realpath "$1")
dump=$(realpath "$2")
out=$(realpath "$3")

if [ -n "${ASAN_OPTIONS+set}" ]; then
  echo "skipped: runs in the build without sanitizers"
  exit 77
fi
source "$(dirname "$(realpath "$0")")/x_session.sh"
require_tools Xvfb xdotool import convert compare direwolf gen_packets ss

work=$(mktemp -d)
xvfb=
app=
modem=
cleanup() {
  exec 4>&- 2>/dev/null || true
  for pid in $app $modem $xvfb; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  [ -n "${DISPLAY:-}" ] && import -window root "$out/live-e2e-failure.png" 2>/dev/null || true
  echo "--- program output"
  cat "$work/program.log" 2>/dev/null || true
  echo "--- modem output"
  tail -n 30 "$work/modem.log" 2>/dev/null || true
  exit 1
}

program_alive() { kill -0 "$app" 2>/dev/null; }

# Waits up to $2 seconds until the modem's output holds $1.
wait_for_modem() {
  for ((i = 0; i < $2 * 10; i++)); do
    grep -q "$1" "$work/modem.log" && return 0
    sleep 0.1
  done
  return 1
}

# The beacons in the record so far (krvl2-dump's CSV rows).
recorded_beacons() {
  ("$dump" --format csv "$work/pass.kss" 2>/dev/null || true) | tail -n +2 | grep -c . || true
}

# How many pixels differ between the same area of two screenshots.
differing_pixels() {
  convert "$1" -crop "$3" +repage "$work/area1.png"
  convert "$2" -crop "$3" +repage "$work/area2.png"
  # compare says the count on standard error, and fails when it is not 0.
  compare -metric AE "$work/area1.png" "$work/area2.png" null: 2>&1 | cut -d' ' -f1 || true
}

# The information field of the beacon layout's worked example with the
# sequence number $1, in the modem's text form of binary bytes.
beacon_information() {
  local bytes=(00 ff "$(printf '%02x' $(($1 >> 8)))" "$(printf '%02x' $(($1 & 255)))"
    5c 2b 3a 10 00 1f 1f bb 00 f5 02 bc 00 65 00 c8 03 e8 03 a8 00 64 00 00 00 f0 01 f4 a5 5a 0f 0f)
  printf '<0x%s>' "${bytes[@]}"
}

for i in 1 2 3 4 5 6; do
  echo "KRVL2>CQ:$(beacon_information $((400 + i)))"
  [ "$i" -eq 3 ] && echo "DL1XYZ>APRS:>on the air"
done >"$work/packets.txt"
(cd "$work" && gen_packets -r 44100 -o pass.wav packets.txt) >/dev/null 2>&1 || fail "gen_packets failed"

# A port on 127.0.0.1 that nothing listens on, below the ports the modem
# refuses.
port=
for ((i = 0; i < 50; i++)); do
  candidate=$((20000 + RANDOM % 29000))
  if [ -z "$(ss -ltnH "sport = :$candidate")" ]; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || fail "no free port found"
printf 'ADEVICE null null\nCHANNEL 0\nMYCALL N0CALL\nMODEM 1200\nAGWPORT 0\nKISSPORT %s\n' "$port" >"$work/modem.conf"
# The modem reads its audio from a FIFO that the test writes when the pass
# begins; descriptor 4 keeps it open meanwhile.
mkfifo "$work/audio"
(cd "$work" && exec direwolf -c modem.conf -r 44100 -t 0 -q hd - <audio) >"$work/modem.log" 2>&1 &
modem=$!
exec 4>"$work/audio"
wait_for_modem "Ready to accept KISS TCP" 15 || fail "the modem did not come up"

start_x_server
(cd "$work" && exec "$program" --kiss-tcp "127.0.0.1:$port" --record pass.kss) >"$work/program.log" 2>&1 &
app=$!
main=$(wait_for_window '^  KRVL2  beacon decoder    v1\.6     by  VEMLIK$' 30) || fail "the main window did not come up"
eval "$(xdotool getwindowgeometry --shell "$main")"
menu_height=$((HEIGHT - 496))
sky_x=$((X + 436))
sky_y=$((Y + menu_height + 72))
# The frame number beside the selector and the sequence number line.
number_area="60x16+$((X + 466))+$((Y + menu_height + 94))"
sequence_area="200x16+$((X + 14))+$((Y + menu_height + 174))"
wait_for_modem "Attached to KISS TCP client" 15 || fail "the window did not connect to the modem"

import -window root "$out/live-e2e-waiting.png"
waiting=$(brightness "$out/live-e2e-waiting.png" "$sky_x" "$sky_y" 40 16)
((waiting < 100)) || fail "the window does not show the picture while it waits (brightness $waiting)"

# The pass: the first half of its audio, a look at the window in the middle
# of it, then the rest and silence that lets the last frame out.
audio=$(($(stat -c %s "$work/pass.wav") - 44))
half=$((audio / 4 * 2))
head -c $((44 + half)) "$work/pass.wav" | tail -c +45 >&4
for ((i = 0; i < 300; i++)); do
  [ "$(recorded_beacons)" -ge 2 ] && break
  sleep 0.1
done
middle=$(recorded_beacons)
((middle >= 2 && middle < 6)) || fail "the first half of the pass brought $middle beacons"
sleep 0.5
import -window root "$out/live-e2e-middle.png"
shown=$(brightness "$out/live-e2e-middle.png" "$sky_x" "$sky_y" 40 16)
((shown > 150)) || fail "the first beacons are not shown (brightness $shown)"
tail -c +$((45 + half)) "$work/pass.wav" >&4
head -c $((2 * 44100 * 2)) /dev/zero >&4
for ((i = 0; i < 600; i++)); do
  [ "$(recorded_beacons)" -eq 6 ] && break
  sleep 0.1
done
[ "$(recorded_beacons)" -eq 6 ] || fail "the record holds $(recorded_beacons) beacons, not 6"
sleep 1
program_alive || fail "the program ended during the pass"
import -window root "$out/live-e2e-pass.png"
shown=$(brightness "$out/live-e2e-pass.png" "$sky_x" "$sky_y" 40 16)
((shown > 150)) || fail "the beacons are not shown (brightness $shown)"

xdotool windowfocus --sync "$main"
xdotool key ctrl+Home
sleep 0.5
import -window root "$out/live-e2e-first.png"
(($(differing_pixels "$out/live-e2e-pass.png" "$out/live-e2e-first.png" "$sequence_area") > 0)) ||
  fail "Ctrl+Home did not step back to the first frame"

xdotool key ctrl+g
dialog=$(wait_for_window '^ Go to frame$' 10) || fail "Ctrl+G did not ask for a frame"
xdotool windowfocus --sync "$dialog"
# The box offers the frame shown, selected: typing replaces it.
xdotool type --delay 5 "3"
import -window root "$out/live-e2e-go-to.png"
xdotool key Return
wait_for_no_window '^ Go to frame$' 5 || fail "the frame box did not close on Return"
sleep 0.5
import -window root "$out/live-e2e-third.png"
(($(differing_pixels "$out/live-e2e-first.png" "$out/live-e2e-third.png" "$number_area") > 0)) ||
  fail "Ctrl+G, 3 did not go to the third frame"

xdotool windowfocus --sync "$main"
xdotool key alt+f
sleep 0.3
xdotool key e
for ((i = 0; i < 100; i++)); do
  program_alive || break
  sleep 0.1
done
program_alive && fail "Exit did not end the program"
status=0
wait "$app" || status=$?
app=
[ "$status" -eq 0 ] || fail "the program ended with exit code $status"
# The record, closed by the window, reads whole.
"$dump" --format csv "$work/pass.kss" >"$work/pass.csv" || fail "the record does not read whole"
[ "$(tail -n +2 "$work/pass.csv" | grep -c .)" -eq 6 ] || fail "the record does not hold the 6 beacons"
cp "$work/pass.csv" "$out/live-e2e-pass.csv"
echo "passed; screenshots in $out"
