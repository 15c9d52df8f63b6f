// The data of a command-9 record (a logger's time stamp), taken one byte at a
// time after the record's command byte, by the window's reader and by the
// streaming reader alike.
//
// A 0x00 met among the data starts a run: it and the seven bytes after it are
// taken as they stand, even a 0xC0 among them, and the byte after the run is
// only tested for 0xC0 (the end of the record) and otherwise dropped. Any
// other 0xC0 ends the record.
#pragma once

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
  enum class State { Data, Run, AfterRun };

  void keep(std::uint8_t byte) {
    if (keeping_) data_.push_back(byte);
  }

  std::vector<std::uint8_t> data_;
  bool keeping_ = true;
  State state_ = State::Data;
  int runLeft_ = 0;
};

}  // namespace krvl2
