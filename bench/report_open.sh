#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How long a report of many beacons takes to open in a browser: writes a
# capture of BEACONS beacons (100,000 by default), times krvl2-dump making its
# report, then has Debian's chromium (headless, network off) open the report
# from a file: URL RUNS times (5 by default) and gives the median time until
# every chart is drawn, beside the median time of opening the same file with
# its script turned off (the browser's own reading and layout of the page).
#
# Usage: bench/report_open.sh [BEACONS] [RUNS]     (after building: build/)
set -euo pipefail
cd "$(dirname "$0")/.."
beacons=${1:-100000}
runs=${2:-5}
build=${BUILD_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target krvl2-dump report_bench_capture >/dev/null
"$build/bench/report_bench_capture" "$work/many.kss" "$beacons"
tests/report/npm_install.sh "$build/bench/report-driver"

start=$(date +%s%N)
"$build/src/cli/krvl2-dump" --format html -o "$work/many.html" "$work/many.kss"
end=$(date +%s%N)
echo "capture: $(du -h "$work/many.kss" | cut -f1), $beacons beacons"
echo "krvl2-dump --format html: $(( (end - start) / 1000000 )) ms, report $(du -h "$work/many.html" | cut -f1)"

DRIVER_DIR="$build/bench/report-driver" node bench/report_open.mjs "$work/many.html" "$runs"
