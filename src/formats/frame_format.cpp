// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/frame_format.h"

#include "capture/failure.h"

namespace krvl2::formats {

std::optional<std::string> printFrame(FrameFormat& format, std::int64_t number, std::string_view frame,
                                      std::string_view record) {
  std::optional<std::string> problem;
  try {
    problem = format.frame(number, frame, record);
  } catch (const Failure& failure) {
    problem = failure.message();
    format.frameFailed(*problem);
  }
  if (!problem) return std::nullopt;
  // Number 3 with the problem "too short" gives "frame 3: too short".
  return "frame " + std::to_string(number) + ": " + *problem;
}

std::string_view hexColumn(std::string_view frame) {
  // Only one trailing blank goes: "AB  " becomes "AB ".
  if (!frame.empty() && frame.back() == ' ') frame.remove_suffix(1);
  return frame;
}

}  // namespace krvl2::formats
