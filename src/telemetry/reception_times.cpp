// SPDX-License-Identifier: GPL-3.0-or-later
#include "telemetry/reception_times.h"

#include "beacon/calendar.h"
#include "beacon/reception_time.h"
#include "capture/frame_text.h"
#include "capture/windows1252.h"

namespace krvl2::telemetry {

// receptionTimeText() gives a record's reception time as text: a millisecond stamp as ISO 8601
// UTC, a text form converted from Windows-1252 to UTF-8, otherwise nothing.
// millisecondRecordData() does the reverse for a millisecond time: eight bytes whose first two
// stay 0 and whose last six hold the low 48 bits big-endian. millisecondRecord() writes those
// bytes as frame text.
std::optional<std::string> receptionTimeText(std::string_view record) {
  const ReceptionTime time = receptionTimeOf(record);
  switch (time.form) {
    case ReceptionTime::Form::Milliseconds:
      return isoUtcText(time.unixMillis, true);
    case ReceptionTime::Form::Text:
      return windows1252ToUtf8(time.text);
    case ReceptionTime::Form::None:
      break;
  }
  return std::nullopt;
}

std::array<std::uint8_t, 8> millisecondRecordData(std::int64_t unixMillis) {
  std::array<std::uint8_t, 8> data{};
  for (std::size_t k = 2; k < data.size(); ++k) {
    data[k] = static_cast<std::uint8_t>(unixMillis >> (8 * (data.size() - 1 - k)));
  }
  return data;
}

std::string millisecondRecord(std::int64_t unixMillis) { return frameTextOf(millisecondRecordData(unixMillis)); }

}  // namespace krvl2::telemetry
