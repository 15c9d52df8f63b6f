#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The HTML report in a real browser: makes the reports with krvl2-dump, then
# has Debian's chromium open them from file: URLs with the network off.
# Screenshots, a PDF of the printed page and the reports stay in OUTDIR.
# Usage: report_browser.sh KRVL2_DUMP SAMPLE OUTDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dump=$1
sample=$2
out=$3

for tool in chromium node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (scripts/install-deps brings it)" >&2
    exit 77
  fi
done

mkdir -p "$out"
"$here/npm_install.sh" "$out/driver"

# The reports: the sample, an empty file, a capture cut inside a frame.
status=0
"$dump" --format html -o "$out/pass.html" "$sample" || status=$?
[ "$status" -eq 0 ] || { echo "krvl2-dump failed on the sample ($status)" >&2; exit 1; }
"$dump" --format csv -o "$out/pass.csv" "$sample"
: > "$out/empty.kss"
"$dump" --format html -o "$out/empty.html" "$out/empty.kss"
head -c 700 "$sample" > "$out/cut.kss"
"$dump" --format csv -o "$out/cut.csv" "$out/cut.kss" 2>/dev/null || true
status=0
"$dump" --format html -o "$out/cut.html" "$out/cut.kss" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || { echo "krvl2-dump should report the cut capture ($status)" >&2; exit 1; }

REPORT_DIR="$out" NODE_PATH="$out/driver/node_modules" \
  node --test "$here/report_browser.test.mjs"
