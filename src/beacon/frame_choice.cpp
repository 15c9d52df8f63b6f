// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon/frame_choice.h"

#include <cstdint>

#include "capture/failure.h"

namespace krvl2 {

namespace {

// A long paste is cut in the message.
std::string shortened(const std::string& text) {
  constexpr std::size_t kLongest = 24;
  return text.size() <= kLongest ? text : text.substr(0, kLongest) + "...";
}

std::string range(std::int32_t count) {
  return count == 1 ? "the capture holds frame 1 only" : "the frames are numbered 1 to " + std::to_string(count);
}

}  // namespace

std::int32_t typedFrameNumber(const std::string& typed, std::int32_t count) {
  const auto first = typed.find_first_not_of(' ');
  if (first == std::string::npos) throw Failure("Type the number of a frame: " + range(count));
  const std::string digits = typed.substr(first, typed.find_last_not_of(' ') - first + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) {
    throw Failure("'" + shortened(digits) + "' is not a frame number: " + range(count));
  }
  // Leading zeros do not count; a number longer than any count is simply
  // past the last frame.
  const auto significant = digits.find_first_not_of('0');
  const std::string value = significant == std::string::npos ? "0" : digits.substr(significant);
  const std::int64_t number = value.size() > 10 ? INT64_MAX : std::stoll(value);
  if (number < 1 || number > count) throw Failure("There is no frame " + shortened(value) + ": " + range(count));
  return static_cast<std::int32_t>(number);
}

}  // namespace krvl2
