// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/live_printer.h"

#include "cli/frame_printer.h"

namespace krvl2::cli {

// Keeps the name for every later row, then starts the capture in the format marked as live and
// flushes its opening at once, before any beacon arrives.
void LivePrinter::begin(const std::string& name) {
  name_ = name;
  formats::CaptureInfo info;
  info.path = name;
  info.live = true;
  format_.beginCapture(info);
  console_.flush();
}

// startRow and endRow bracket one beacon's printed frame, so the console handles its text as a
// single row.
void LivePrinter::beacon(std::int64_t number, std::string_view frame, std::string_view record) {
  console_.startRow();
  printFrame(format_, console_, name_, number, frame, record);
  console_.endRow();
}

// The count comes after drainLive; with 1 the note reads "1 row left out of" the output's name,
// with 3 "3 rows".
std::string LivePrinter::summaryNote() {
  // The rows still waiting get their reader's last chance first.
  console_.drainLive();
  const std::int64_t leftOut = console_.rowsLeftOut();
  if (leftOut == 0) return {};
  return std::to_string(leftOut) + (leftOut == 1 ? " row" : " rows") + " left out of " + console_.outputName();
}

void LivePrinter::end(std::int64_t beacons) {
  format_.endCapture(beacons);
  console_.flush();
}

}  // namespace krvl2::cli
