// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/live_printer.h"

#include "cli/frame_printer.h"

namespace krvl2::cli {

void LivePrinter::begin(const std::string& name) {
  name_ = name;
  formats::CaptureInfo info;
  info.path = name;
  info.live = true;
  format_.beginCapture(info);
  console_.flush();
}

void LivePrinter::beacon(std::int64_t number, std::string_view frame, std::string_view record) {
  printFrame(format_, console_, name_, number, frame, record);
  console_.flush();
}

void LivePrinter::end(std::int64_t beacons) {
  format_.endCapture(beacons);
  console_.flush();
}

}  // namespace krvl2::cli
