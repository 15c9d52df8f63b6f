// SPDX-License-Identifier: GPL-3.0-or-later
// Texts as the report page holds them: inside its HTML, and inside the JSON
// of its data, which stands in a <script> element. What is not UTF-8 becomes
// U+FFFD, so that a capture's name of any bytes stays text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krvl2::report {

// `text` as a JSON string, appended to `out`. It holds no "<", ">" or "&"
// (they are written as \u003c and so on), so no "</script>" can end the
// element it stands in.
void appendJsonString(std::string& out, std::string_view text);

// `text` made safe inside HTML text and attribute values.
std::string htmlEscaped(std::string_view text);

// A moment as the heading gives it: "2019-01-01 09:59:44 UTC".
std::string headingTime(std::int64_t unixMillis);

}  // namespace krvl2::report
