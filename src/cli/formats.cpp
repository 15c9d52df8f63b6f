/*
 * Helpers shared by the formats: the printable reception time of a time-stamp record, the 8-byte
 * millisecond record of a time, and a frame's hex text without its trailing blank.
 */
#include "cli/formats.h"

#include "beacon/calendar.h"
#include "beacon/reception_time.h"
#include "capture/windows1252.h"

namespace krvl2::cli {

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

std::string millisecondRecord(std::int64_t unixMillis) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string record = "00 00 ";
  // Takes the six low bytes from shift 40 down to 0, each followed by a blank; 1000 ms gives "00
  // 00 00 00 00 00 03 E8 ", ending in a blank.
  for (int shift = 40; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned>(unixMillis >> shift) & 0xFF;
    record += kDigits[byte >> 4];
    record += kDigits[byte & 0x0F];
    record += ' ';
  }
  return record;
}

std::string_view hexColumn(std::string_view frame) {
  if (!frame.empty() && frame.back() == ' ') frame.remove_suffix(1);
  return frame;
}

}  // namespace krvl2::cli
