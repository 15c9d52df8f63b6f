// SPDX-License-Identifier: GPL-3.0-or-later
// The one way the tool prints a frame: in the chosen format, and a frame that
// could not be decoded in full told on standard error as
// "krvl2-dump: PATH: frame N: WHY", whether it came from a capture, the
// archive or a live session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cli/console.h"
#include "formats/frame_format.h"

namespace krvl2::cli {

// False when the frame could not be decoded in full.
bool printFrame(formats::FrameFormat& format, Console& console, const std::string& path, std::int64_t number,
                std::string_view frame, std::string_view record);

}  // namespace krvl2::cli
