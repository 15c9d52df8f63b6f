// SPDX-License-Identifier: GPL-3.0-or-later
// Satellite frames or time-stamp records read ahead of their partners, first
// in, first out.
//
// A record pairs with a satellite frame by position alone, so a capture whose
// records come after their frames, or that has none, makes frames wait, and
// one that stamps other stations' frames makes records wait. A few waiting
// items are held in memory. Past that, the capture holds them: a regular file
// is read again from the first of them when their turn comes, and a pipe, a
// FIFO or a device, which cannot be read twice, has them written to a
// temporary file of their bytes alone. Memory stays small whatever waits.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

#include "capture/capture_input.h"

namespace krvl2::sources {

class PendingItems {
 public:
  enum class Kind { SatelliteFrames, Records };

  struct Item {
    // A satellite frame's bytes with its KISS escapes removed, or a record's
    // data as the reader keeps it; none for a frame too long to be kept.
    std::vector<std::uint8_t> bytes;
    // Its offsets in the capture: the opening byte, and past the closing FEND.
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };

  // `memoryLimit`: how many bytes of items may wait in memory;
  // `largestFrame`: the largest frame the capture's framer keeps.
  PendingItems(const CaptureInput& input, Kind kind, std::size_t memoryLimit = kMemoryLimit,
               std::size_t largestFrame = KissFramer::kLargestFrame);
  ~PendingItems();
  PendingItems(const PendingItems&) = delete;
  PendingItems& operator=(const PendingItems&) = delete;

  bool empty() const { return count_ == 0; }
  std::uint64_t size() const { return count_; }

  // Adds the item the framer of `stream` has just completed.
  void push(FrameStream& stream);
  // Takes the first item, which must be there, into `item`. Throws a failure
  // of the temporary file or of reading the capture again.
  void pop(Item& item);
  static constexpr std::size_t kMemoryLimit = std::size_t{1} << 20;

  // Where the items past that wait.
  class Overflow;

 private:
  void startOverflow();

  const CaptureInput& input_;
  Kind kind_;
  std::size_t memoryLimit_;
  std::size_t largestFrame_;
  std::deque<Item> memory_;
  Item spare_;
  std::size_t memoryBytes_ = 0;
  std::uint64_t count_ = 0;
  std::unique_ptr<Overflow> overflow_;
  std::uint64_t overflowCount_ = 0;
};

}  // namespace krvl2::sources
