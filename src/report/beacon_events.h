// SPDX-License-Identifier: GPL-3.0-or-later
// Beacons lost and resets of the satellite, told by the sequence numbers and
// the on-board clock of the beacons taken in the order they were received.
//
// The rules (the page's note says them to the reader):
// - Beacons less than ten minutes apart are of one pass; between passes the
//   satellite sends beacons nobody hears, and no loss is counted there.
// - Lost: within one pass, a step of the sequence number greater than one.
//   The numbers skipped are the beacons lost; the 16-bit count runs on from
//   65535 to 0, and a beacon between the two that has no sequence number (a
//   nominal-mode beacon, one cut short) stands for one of them.
// - A reset: the on-board clock going back, or the sequence number going
//   back. The count goes back when it moved on by more than one a second of
//   the on-board clock (a wrap cannot do that), or, where the clock is not
//   known, by more than half its range within one pass.
// - The same beacon heard twice in one pass (by two stations, say: the same
//   sequence number and on-board time) is taken once.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace krvl2::report {

// Beacons farther apart than this are of different passes.
inline constexpr std::int64_t kPassGapMs = 10 * 60 * 1000;

struct BeaconEvent {
  enum class Kind { Lost, Reset };
  Kind kind = Kind::Lost;
  std::int64_t row = 0;      // the beacon after the loss or the reset (from 0, in the CSV's order)
  std::int64_t before = 0;   // the beacon before it
  std::int64_t lost = 0;     // beacons lost
  bool clockBack = false;    // a reset: the on-board clock went back
  bool sequenceBack = false;  // a reset: the sequence number went back
};

struct BeaconEvents {
  std::vector<BeaconEvent> list;  // in the order of reception
  std::int64_t lostBeacons = 0;
  std::int64_t lostGaps = 0;  // steps at which beacons were lost
  std::int64_t resets = 0;
};

class EventFinder {
 public:
  // A beacon received (or, without a reception time, sent) at `timeMs`;
  // beacons may come in any order.
  void add(std::int64_t timeMs, std::int64_t row, std::optional<int> sequence, std::optional<std::int64_t> onBoardSeconds);

  BeaconEvents find() const;

  // The rows of the beacons added, in the order of their times; beacons of
  // the same moment in the captures' order.
  std::vector<std::int64_t> rowsInTimeOrder() const;

 private:
  struct Point {
    std::int64_t timeMs;
    std::int64_t onBoard;  // -1: not known
    std::int32_t row;
    std::int32_t sequence;  // -1: not known
  };
  std::vector<Point> points_;
};

}  // namespace krvl2::report
