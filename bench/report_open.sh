#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# How a report of many beacons is written and opened: for each number of
# beacons (10,000, 100,000 and 1,000,000 by default; a million is a year heard
# without a break), writes a capture of passes, times krvl2-dump making its
# report and gives the page's size, then has Debian's chromium (headless,
# network off) open the report from a file: URL RUNS times (3 by default),
# each in a new browser, and gives the median time until every chart is drawn
# and the browser's memory then: the private memory of all its processes, and
# the page's JavaScript heap. Beside it, the median time of opening the same file with its
# script off: the browser's own reading and laying out of the page.
#
# Usage: bench/report_open.sh [BEACONS[,BEACONS...]] [RUNS]   (after building: build/)
set -euo pipefail
cd "$(dirname "$0")/.."
sizes=${1:-10000,100000,1000000}
runs=${2:-3}
build=${BUILD_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target krvl2-dump report_bench_capture >/dev/null
tests/report/npm_install.sh "$build/bench/report-driver"

for beacons in ${sizes//,/ }; do
  "$build/bench/report_bench_capture" "$work/many.kss" "$beacons"
  start=$(date +%s%N)
  "$build/src/cli/krvl2-dump" --format html -o "$work/many.html" "$work/many.kss"
  end=$(date +%s%N)
  awk -v n="$beacons" -v capture="$(stat -c %s "$work/many.kss")" -v page="$(stat -c %s "$work/many.html")" \
      -v ms="$(( (end - start) / 1000000 ))" \
      'BEGIN { printf "%d beacons: capture %.1f MB; krvl2-dump --format html %d ms, page %.1f MB\n", n, capture / 1e6, ms, page / 1e6 }'
  DRIVER_DIR="$build/bench/report-driver" node bench/report_open.mjs "$work/many.html" "$runs"
  rm -f "$work/many.kss" "$work/many.html"
done
