// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/command9_record.h"

namespace krvl2 {

void Command9Record::clear() {
  data_.clear();
  keeping_ = true;
  state_ = State::First;
  runLeft_ = 0;
  looked_ = 0;
}

void Command9Record::dropData() {
  data_ = {};
  keeping_ = false;
}

bool Command9Record::takeEscapedStamp() {
  std::array<std::uint8_t, kRunLength> stamp{};
  std::size_t count = 0;
  const std::size_t length = looked_ - 1;  // the bytes before the 0xC0
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t byte = lookahead_[i];
    if (byte == kKissFesc) {
      if (++i == length) return false;
      if (lookahead_[i] == kKissTfend) {
        byte = kKissFend;
      } else if (lookahead_[i] == kKissTfesc) {
        byte = kKissFesc;
      } else {
        return false;
      }
    }
    if (count == stamp.size()) return false;
    stamp[count++] = byte;
  }
  if (count != stamp.size()) return false;
  for (const std::uint8_t byte : stamp) keep(byte);
  return true;
}

bool Command9Record::replayLookahead() {
  // The run rule can end the record at the last byte looked at, never
  // before: no 0xC0 stands among the others outside the first run.
  state_ = State::Data;
  bool complete = false;
  for (std::size_t i = 0; i < looked_; ++i) complete = takeByRunRule(lookahead_[i]);
  return complete;
}

}  // namespace krvl2
