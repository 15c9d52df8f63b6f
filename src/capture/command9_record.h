// The data of a command-9 record (a logger's time stamp), taken one byte at a
// time after the record's command byte, by the window's reader and by the
// streaming reader alike.
//
// A 0x00 met among the data starts a run: it and the seven bytes after it are
// taken as they stand, even a 0xC0 among them, and the byte after the run is
// only tested for 0xC0 (the end of the record) and otherwise dropped. Any
// other 0xC0 ends the record.
//
// Some loggers write their 8-byte time stamps KISS-escaped (00 00 01 97 DB DC
// 08 C3 for the milliseconds 01 97 C0 08 C3 ...), which the run rule reads
// wrongly. So a record whose first data byte is 0x00 and whose first run is
// not followed by 0xC0 is taken as an escaped stamp when its bytes up to the
// first 0xC0 are a valid escaped form of exactly eight bytes: the record is
// then those eight bytes, unescaped, and ends at that 0xC0. Every other
// record keeps the run rule, so a stamp written raw reads as it always did.
// Telling the two apart needs at most 17 bytes after the command byte; they
// are looked at before the run rule takes them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace krvl2 {

class Command9Record {
 public:
  // Ready for the first data byte of a new record.
  void clear();

  // Takes the next byte; true when it closed the record.
  bool take(std::uint8_t byte);

  // The record's data as the reader keeps it; whole once take() returned true.
  const std::vector<std::uint8_t>& data() const { return data_; }

  // Lets go of the data and keeps none of the bytes still to come, while
  // still finding the record's end.
  void dropData();

 private:
  enum class State { First, Lookahead, Data, Run, AfterRun };

  // The run rule for one byte.
  bool takeByRunRule(std::uint8_t byte);
  // The bytes looked at are no escaped stamp: the run rule takes them.
  bool replayLookahead();
  // Whether the bytes looked at, before the 0xC0 just met, are a valid escaped
  // form of exactly eight bytes; if so the record's data becomes those.
  bool takeEscapedStamp();

  void keep(std::uint8_t byte) {
    if (keeping_) data_.push_back(byte);
  }

  std::vector<std::uint8_t> data_;
  bool keeping_ = true;
  State state_ = State::First;
  int runLeft_ = 0;
  // Up to 16 data bytes and the 0xC0 after them.
  std::array<std::uint8_t, 17> lookahead_{};
  std::size_t looked_ = 0;
};

}  // namespace krvl2
