// SPDX-License-Identifier: GPL-3.0-or-later
// A reception time as every output gives it, and the time-stamp record that
// carries a time known in milliseconds.
//
// A logger's 8-byte record is 00 00 and the milliseconds since 1970 (UTC) in
// 48 bits, big-endian. Reception stamps a beacon with this computer's clock
// in that form, a network export's time is handed on in it, and the archive
// gives back the records of the times it keeps in it; so every output reads
// their times as it reads a logger's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace krvl2::telemetry {

// The reception time of a record in ISO 8601 UTC ("2019-01-01T09:59:44.123Z")
// for the 8-byte form, the record's own 27 characters (UTF-8) for the text
// form, nothing when the record carries none.
std::optional<std::string> receptionTimeText(std::string_view record);

// The 8-byte record of a time, as its data and as its frame text.
std::array<std::uint8_t, 8> millisecondRecordData(std::int64_t unixMillis);
std::string millisecondRecord(std::int64_t unixMillis);

}  // namespace krvl2::telemetry
