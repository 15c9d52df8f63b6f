// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/frame_printer.h"

namespace krvl2::cli {

// When formats::printFrame returns a problem, it is told under the capture's path; true only when
// none came back.
bool printFrame(formats::FrameFormat& format, Console& console, const std::string& path, std::int64_t number,
                std::string_view frame, std::string_view record) {
  const auto problem = formats::printFrame(format, number, frame, record);
  if (problem) console.tell(path, *problem);
  return !problem;
}

}  // namespace krvl2::cli
