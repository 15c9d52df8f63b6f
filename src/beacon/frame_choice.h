// SPDX-License-Identifier: GPL-3.0-or-later
// The frame that "go to frame" takes the person to: the number typed, checked
// against the frames the capture holds, or a message that says what is wrong
// with it.
#pragma once

#include <cstdint>
#include <string>

namespace krvl2 {

// The frame number of `typed` (8-bit Western text, as a person typed it:
// decimal digits, blanks around them allowed), from 1 to `count`. Throws a
// Failure whose message says why anything else is no frame of the capture.
std::int32_t typedFrameNumber(const std::string& typed, std::int32_t count);

}  // namespace krvl2
