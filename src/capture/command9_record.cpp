#include "capture/command9_record.h"

namespace krvl2 {

namespace {

constexpr std::uint8_t kFend = 0xC0;
constexpr std::uint8_t kFesc = 0xDB;
constexpr int kRunLength = 8;
// An escaped stamp is its eight bytes with at least one of them escaped, so
// at least the run and the byte after it; at most 16 bytes, all escaped.
constexpr std::size_t kShortestEscapedStamp = kRunLength + 1;

}  // namespace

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

bool Command9Record::take(std::uint8_t byte) {
  if (state_ == State::First) {
    if (byte != 0x00) {
      state_ = State::Data;
      return takeByRunRule(byte);
    }
    state_ = State::Lookahead;
  }
  if (state_ != State::Lookahead) return takeByRunRule(byte);

  lookahead_[looked_++] = byte;
  if (byte == kFend) {
    if (looked_ - 1 >= kShortestEscapedStamp && takeEscapedStamp()) return true;
    return replayLookahead();
  }
  if (looked_ == lookahead_.size()) return replayLookahead();
  return false;
}

bool Command9Record::takeEscapedStamp() {
  std::array<std::uint8_t, kRunLength> stamp{};
  std::size_t count = 0;
  const std::size_t length = looked_ - 1;  // the bytes before the 0xC0
  for (std::size_t i = 0; i < length; ++i) {
    std::uint8_t byte = lookahead_[i];
    if (byte == kFesc) {
      if (++i == length) return false;
      if (lookahead_[i] == 0xDC) {
        byte = kFend;
      } else if (lookahead_[i] == 0xDD) {
        byte = kFesc;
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

bool Command9Record::takeByRunRule(std::uint8_t byte) {
  switch (state_) {
    case State::First:
    case State::Lookahead:
    case State::Data:
      if (byte == kFend) return true;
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
      if (byte == kFend) return true;
      state_ = State::Data;
      return false;
  }
  return false;
}

}  // namespace krvl2
