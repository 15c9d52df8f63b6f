# SPDX-License-Identifier: GPL-3.0-or-later
# What the end-to-end tests of the window share: a virtual X server of the
# test's own, waiting for windows by their titles, and reading screenshots.
# Sourced by the test scripts; `work` must name the test's scratch directory
# and `fail` must be defined before start_x_server runs.

# Skips the test (exit status 77) unless every tool named is installed.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
}

# Starts Xvfb on a display of its own (Xvfb picks a free number and tells
# it), puts its process id in `xvfb` and exports DISPLAY.
start_x_server() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
  export DISPLAY=":$(head -n 1 "$work/display")"
  # The test's X server has no session bus beside it; saying so spares libdbus
  # an attempt to start one for it.
  export DBUS_SESSION_BUS_ADDRESS=disabled:
}

# Waits up to $2 seconds for a visible window whose whole title matches the
# regular expression $1, and prints its id.
wait_for_window() {
  local pattern=$1 seconds=$2 id
  for ((i = 0; i < seconds * 10; i++)); do
    id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# Waits up to $2 seconds until no visible window's title matches $1.
wait_for_no_window() {
  local pattern=$1 seconds=$2
  for ((i = 0; i < seconds * 10; i++)); do
    xdotool search --onlyvisible --name "$pattern" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  return 1
}

# Mean brightness (0-255) of a w x h area at x,y of a screenshot.
brightness() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace Gray -format '%[fx:int(mean*255)]' info:
}
