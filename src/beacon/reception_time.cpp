// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon/reception_time.h"

#include "capture/frame_text.h"

namespace krvl2 {

namespace {

// The 8-byte form's length in frame-text characters, three for each byte.
constexpr std::size_t kBinaryRecordCharacters = 8 * 3;
constexpr int kTextRecordBytes = 27;

}  // namespace

ReceptionTime receptionTimeOf(std::string_view record) {
  ReceptionTime time;
  if (record.size() == kBinaryRecordCharacters) {
    time.form = ReceptionTime::Form::Milliseconds;
    time.unixMillis = HexFieldToInt64(record, 3, 8);
  } else if (pairOf(record, 25) == "55" && pairOf(record, 26) == "54" && pairOf(record, kTextRecordBytes) == "43") {
    // Reached only when bytes 25 to 27 hold "UTC"; the first 27 bytes become the text.
    time.form = ReceptionTime::Form::Text;
    time.text = HexPairsToText(record, kTextRecordBytes);
  }
  // Any other record keeps the default form None.
  return time;
}

}  // namespace krvl2
