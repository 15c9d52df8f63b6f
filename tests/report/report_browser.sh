#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The HTML report in a real browser: makes the reports with krvl2-dump, then
# has Debian's chromium open them from file: URLs with the network off.
# Screenshots, a PDF of the printed page and the reports stay in OUTDIR.
# Usage: report_browser.sh KRVL2_DUMP SAMPLE OUTDIR REPORT_FIXTURES
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dump=$(realpath "$1")
sample=$2
out=$3
fixtures=$(realpath "$4")

for tool in chromium node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (scripts/install-deps brings it)" >&2
    exit 77
  fi
done

mkdir -p "$out"
out=$(cd "$out" && pwd)
"$here/npm_install.sh" "$out/driver"
rm -rf "$out/captures" "$out/archive.db"
"$fixtures" "$out/captures"

# Each report with the CSV of the same input; the exit status must be 0
# unless said otherwise. The captures made for the test are named as they
# stand in OUTDIR, as a user names the captures of the directory they work in.
report() {
  local name=$1 expected=$2 status=0
  shift 2
  "$dump" --format html -o "$out/$name.html" "$@" 2>/dev/null || status=$?
  [ "$status" -eq "$expected" ] || { echo "krvl2-dump --format html $* gave $status" >&2; exit 1; }
  # The CSV of the same input, without the report's own option.
  [ "$1" = --limits ] && shift 2
  "$dump" --format csv -o "$out/$name.csv" "$@" 2>/dev/null || true
}

report pass 0 "$sample"
"$dump" --db "$out/archive.db" --quiet samples/pass.kss samples/second-station.kss samples/network-export.txt
report archive 0 --db "$out/archive.db"
for station in pass second-station network-export; do
  "$dump" --format csv -o "$out/station-$station.csv" samples/$station.*
done
cd "$out"
: > empty.kss
report empty 0 empty.kss
head -c 700 "$OLDPWD/$sample" > cut.kss
report cut 1 cut.kss
report events 0 captures/events.kss captures/events-second.kss
for range in pass flat seconds 90days year; do
  report "ranges-$range" 0 "captures/ranges-$range.kss"
done
report limits 0 --limits captures/limits.txt captures/ranges-pass.kss
report many 0 captures/many/*.kss
report rows 0 captures/rows.kss

[ -n "${REPORT_ONLY:-}" ] && exit 0
REPORT_DIR="$out" NODE_PATH="$out/driver/node_modules" \
  node --test "$here/report_browser.test.mjs"
