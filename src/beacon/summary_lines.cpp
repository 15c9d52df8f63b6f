// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon/summary_lines.h"

#include "capture/frame_text.h"

namespace krvl2 {

// The destination is whatever DecodeCallsign makes of the given frame bytes; the source callsign
// is fixed text and is not read from the frame.
std::string addressLine(std::string_view firstSatelliteFrame) {
  return " AX.25   from:  KRVL2  to:  " + DecodeCallsign(firstSatelliteFrame, 6);
}

// Only a count of exactly 1 takes the singular, so 0 reads " This file contains  0  frames".
std::string frameCountLine(std::int32_t count) {
  return " This file contains  " + std::to_string(count) + (count == 1 ? "  frame" : "  frames");
}

}  // namespace krvl2
