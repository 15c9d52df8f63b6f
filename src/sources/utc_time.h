// SPDX-License-Identifier: GPL-3.0-or-later
// Times of day written by people and by other programs, read as UTC.
//
// One form serves the command line (--since 2019-01-01T10:00:00Z), the lines
// of a network export (2017-04-01 04:17:58) and a logger's text-form
// reception times where the report draws them (2019-01-01 09:59:44.123): a
// date, a "T" or a blank, the time to the second, optionally a fraction of a
// second (cut to the millisecond) and a closing "Z". A day that the calendar
// does not have (31 February) is no time, and a time zone other than UTC is
// refused rather than guessed at.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace krvl2::sources {

// Milliseconds since 1970-01-01 00:00:00 UTC of "YYYY-MM-DD[( |T)HH:MM:SS[.f...]][Z]";
// the time may be left out only when `dateAlone` allows it (midnight). Nothing
// when the text is not such a time, names a day that does not exist, or lies
// before 1970.
std::optional<std::int64_t> parseUtcTime(std::string_view text, bool dateAlone);

}  // namespace krvl2::sources
