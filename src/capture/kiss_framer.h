// SPDX-License-Identifier: GPL-3.0-or-later
// Cuts bytes into KISS frames exactly as the capture reader does, taking them
// in pieces as they arrive: from a file, a pipe, a socket or a serial line.
//
// A frame is its own opening byte (any value, not examined), a command byte,
// data and a closing 0xC0; a command-9 record's data follows the record rule
// (command9_record.h). The framer never needs the bytes after a frame's
// closing FEND to finish it, so a frame is complete the moment that byte
// arrives, and a piece that ends inside a frame leaves it waiting for more.
//
// What is kept of a frame depends on the use. Reading captures keeps the
// satellite's frames and the records only: once the first 12 data bytes of a
// frame show that it is neither, its bytes are followed to the closing FEND
// but not kept, so that garbage without an end costs no memory. Reception
// keeps every frame, since every frame is recorded. Either way a kept frame
// has a largest size (kLargestFrame bytes between its command byte and its
// closing FEND, as they come): a longer one is followed to its end without
// being kept, and marked tooLong(), so that a frame that never ends costs no
// memory either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture/command9_record.h"

namespace krvl2 {

class KissFramer {
 public:
  // The largest frame kept by every reader of a stream: far more than any
  // AX.25 frame of a modem, so a longer one is garbage, or a frame whose
  // closing FEND was lost.
  static constexpr std::size_t kLargestFrame = 4096;

  // Keeps the satellite's frames and the records of up to `largestFrame`
  // bytes after the command byte; a longer one is marked tooLong(), with no
  // data (a satellite frame still counts as one).
  static KissFramer forCaptures(std::size_t largestFrame = kLargestFrame) { return KissFramer(false, largestFrame); }
  // Keeps every frame of up to `largestFrame` bytes after its command byte,
  // as received; a longer one is followed to its end and marked tooLong().
  static KissFramer forReception(std::size_t largestFrame = kLargestFrame) { return KissFramer(true, largestFrame); }

  // Takes bytes from the front of `bytes`, up to and with the closing FEND
  // of the frame being read, and returns how many it took. When it took them
  // all without reaching that FEND, the frame waits for the next piece.
  std::size_t take(std::span<const std::uint8_t> bytes);

  // Whether the last take() completed a frame, which the accessors below
  // describe until the next take().
  bool frameComplete() const { return state_ == State::Complete; }

  // No frame is begun: nothing was taken yet, or the last byte closed a frame.
  bool betweenFrames() const { return state_ == State::Opening || state_ == State::Complete; }

  // Forgets the frame being read, as when a connection drops in its middle.
  void dropPartialFrame();

  // The bytes held for the frame being read or just completed.
  std::size_t heldBytes() const { return data_.size() + received_.size() + record_.data().size(); }

  // --- the frame just completed -------------------------------------------
  std::uint8_t command() const { return command_; }
  bool isRecord() const { return command_ == kTimestampCommand; }
  // Whether the frame is one of the satellite's: the first five characters
  // of its AX.25 source callsign are KRVL2, before unescaping. Reading
  // captures, a satellite frame too long to be kept is still one.
  bool isSatelliteFrame() const;
  // Its data as the capture reader keeps it: escapes in place, a record by
  // the record rule. Only whole for a kept frame.
  std::span<const std::uint8_t> data() const;
  // Reception only: the bytes between the command byte and the closing FEND
  // as they came (a record's run may hold bytes that its data drops).
  std::span<const std::uint8_t> received() const;
  // The frame was longer than the largest size and not kept.
  bool tooLong() const { return tooLong_; }

 private:
  enum class State { Opening, Command, Data, Record, Complete };

  KissFramer(bool keepEveryFrame, std::size_t largestFrame)
      : keepEveryFrame_(keepEveryFrame), largestFrame_(largestFrame) {}
  void startFrame();
  void keepData(const std::uint8_t* bytes, std::size_t count);
  void dropTooLong();

  bool keepEveryFrame_;
  std::size_t largestFrame_;
  State state_ = State::Opening;
  std::uint8_t command_ = 0;
  std::vector<std::uint8_t> data_;
  std::vector<std::uint8_t> received_;
  Command9Record record_;
  std::size_t dataLength_ = 0;
  bool keeping_ = true;
  bool tooLong_ = false;
  // Reading captures: the head of the frame showed it to be the satellite's.
  bool satellite_ = false;
};

// What every reader of a stream says of a frame longer than the largest size.
std::string frameTooLongMessage(std::size_t largestFrame = KissFramer::kLargestFrame);

// The frame's bytes with their KISS escapes removed, as UnescapeFrame removes
// them from its text: DB DC gives C0, DB DD gives DB, and DB followed by
// anything else (or nothing) is dropped with that byte. The second form puts
// them into `unescaped`, keeping its memory.
std::vector<std::uint8_t> kissUnescaped(std::span<const std::uint8_t> bytes);
void setKissUnescaped(std::vector<std::uint8_t>& unescaped, std::span<const std::uint8_t> bytes);

}  // namespace krvl2
