// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of krvl2-dump's CSV output so far, as a live session prints it.
#pragma once

#include <string>
#include <vector>

namespace krvl2::testing {

// The whole rows after the heading (each ended by CRLF), without their CRLF.
std::vector<std::string> csvRows(const std::string& out);

}  // namespace krvl2::testing
