#include "capture/command9_record.h"

namespace krvl2 {

namespace {

constexpr std::uint8_t kFend = 0xC0;
constexpr int kRunLength = 8;

}  // namespace

void Command9Record::clear() {
  data_.clear();
  keeping_ = true;
  state_ = State::Data;
  runLeft_ = 0;
}

void Command9Record::dropData() {
  data_ = {};
  keeping_ = false;
}

bool Command9Record::take(std::uint8_t byte) {
  switch (state_) {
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
