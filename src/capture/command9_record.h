// SPDX-License-Identifier: GPL-3.0-or-later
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
#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/kiss_bytes.h"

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
  static constexpr int kRunLength = 8;
  // An escaped stamp is its eight bytes with at least one of them escaped, so
  // at least the run and the byte after it; at most 16 bytes, all escaped.
  static constexpr std::size_t kShortestEscapedStamp = kRunLength + 1;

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

// Taken inline: the readers hand every byte of every record to take().

inline bool Command9Record::take(std::uint8_t byte) {
  if (state_ == State::First) {
    if (byte != 0x00) {
      state_ = State::Data;
      return takeByRunRule(byte);
    }
    state_ = State::Lookahead;
  }
  if (state_ != State::Lookahead) return takeByRunRule(byte);

  lookahead_[looked_++] = byte;
  if (byte == kKissFend) {
    if (looked_ - 1 >= kShortestEscapedStamp && takeEscapedStamp()) return true;
    if (looked_ == kRunLength + 1) {
      // The usual stamp, written raw: the run of eight bytes is the record,
      // as the run rule would take them again one by one.
      if (keeping_) data_.insert(data_.end(), lookahead_.begin(), lookahead_.begin() + kRunLength);
      state_ = State::AfterRun;
      return true;
    }
    return replayLookahead();
  }
  if (looked_ == lookahead_.size()) return replayLookahead();
  return false;
}

inline bool Command9Record::takeByRunRule(std::uint8_t byte) {
  switch (state_) {
    case State::First:
    case State::Lookahead:
    case State::Data:
      if (byte == kKissFend) return true;
      keep(byte);
      if (byte == 0x00) {
        runLeft_ = kRunLength - 1;
        state_ = State::Run;
      }
      return false;
    case State::Run:
      keep(byte);
      if (--runLeft_ == 0) state_ = State::AfterRun;
      return false;
    case State::AfterRun:
      // Only tested for the end of the record; even a 0x00 here starts no run.
      if (byte == kKissFend) return true;
      state_ = State::Data;
      return false;
  }
  return false;
}

}  // namespace krvl2
