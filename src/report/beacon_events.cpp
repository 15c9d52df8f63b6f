// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/beacon_events.h"

#include <algorithm>
#include <unordered_set>

namespace krvl2::report {

namespace {

// This is the 16-bit sequence count's range, the modulus of every step.
constexpr std::int64_t kSequenceRange = 65536;

}  // namespace

void EventFinder::add(std::int64_t timeMs, std::int64_t row, std::optional<int> sequence,
                      std::optional<std::int64_t> onBoardSeconds) {
  // Absent values are stored as -1, and the row is narrowed to 32 bits.
  points_.push_back({timeMs, onBoardSeconds.value_or(-1), static_cast<std::int32_t>(row), sequence.value_or(-1)});
}

namespace {

template <typename Point>
void sortByTime(std::vector<Point>& points) {
  // Beacons of the same moment keep their order in the captures.
  std::sort(points.begin(), points.end(),
            [](const Point& a, const Point& b) { return a.timeMs != b.timeMs ? a.timeMs < b.timeMs : a.row < b.row; });
}

}  // namespace

std::vector<std::int64_t> EventFinder::rowsInTimeOrder() const {
  // This sorts a copy, so points_ keeps the order of add().
  std::vector<Point> points = points_;
  sortByTime(points);
  std::vector<std::int64_t> rows;
  rows.reserve(points.size());
  for (const Point& point : points) rows.push_back(point.row);
  return rows;
}

BeaconEvents EventFinder::find() const {
  std::vector<Point> points = points_;
  sortByTime(points);

  BeaconEvents events;
  std::optional<Point> previous;  // the last beacon with a sequence number
  std::int64_t pass = 0;
  std::int64_t previousPass = 0;
  std::optional<std::int64_t> lastTime;
  std::int64_t withoutSequence = 0;  // since `previous`, in this pass
  std::unordered_set<std::uint64_t> heardThisPass;
  for (const Point& point : points) {
    // A gap over kPassGapMs starts a new pass: beacons 600000 ms apart share a pass, 600001 ms
    // apart do not.
    if (lastTime && point.timeMs - *lastTime > kPassGapMs) {
      ++pass;
      heardThisPass.clear();
      withoutSequence = 0;
    }
    lastTime = point.timeMs;
    // Such beacons never become `previous`; each only stands for one skipped number.
    if (point.sequence < 0) {
      ++withoutSequence;
      continue;
    }
    // onBoard + 1 maps an unknown clock (-1) to 0 in the key.
    const std::uint64_t key = static_cast<std::uint64_t>(point.sequence) << 40 ^
                              static_cast<std::uint64_t>(point.onBoard + 1);
    // A duplicate does not update `previous`.
    if (!heardThisPass.insert(key).second) continue;

    if (previous) {
      const bool samePass = previousPass == pass;
      // The step is taken modulo the range: from 65535 to 2 gives (-65533 + 65536) % 65536 = 3.
      const std::int64_t step = ((point.sequence - previous->sequence) % kSequenceRange + kSequenceRange) %
                                kSequenceRange;
      const bool clockKnown = point.onBoard >= 0 && previous->onBoard >= 0;
      const bool clockBack = clockKnown && point.onBoard < previous->onBoard;
      bool sequenceBack = false;
      if (clockKnown && !clockBack) {
        // At most one beacon a second, and one more for the clock's rounding.
        const std::int64_t seconds = point.onBoard - previous->onBoard;
        // With the clock 10 s on, a step of 12 is a reset, but 11 is not. Once the clock span
        // reaches 65534 s, any step is possible, so none counts as a reset.
        sequenceBack = seconds + 1 < kSequenceRange - 1 && step > seconds + 1;
      } else if (!clockKnown) {
        // Without both clocks, only a step over 32768 within one pass is a reset.
        sequenceBack = samePass && step > kSequenceRange / 2;
      } else {
        // In this branch the clock went back, and both flags may end up set.
        sequenceBack = step > kSequenceRange / 2;
      }
      if (clockBack || sequenceBack) {
        BeaconEvent event;
        event.kind = BeaconEvent::Kind::Reset;
        event.row = point.row;
        event.before = previous->row;
        event.clockBack = clockBack;
        event.sequenceBack = sequenceBack;
        events.list.push_back(event);
        ++events.resets;
      } else if (samePass && step > 1 + withoutSequence) {
        BeaconEvent event;
        event.kind = BeaconEvent::Kind::Lost;
        event.row = point.row;
        event.before = previous->row;
        event.lost = step - 1 - withoutSequence;
        events.list.push_back(event);
        events.lostBeacons += event.lost;
        ++events.lostGaps;
      }
    }
    // Each numbered beacon, reset or not, becomes the reference for the next.
    previous = point;
    previousPass = pass;
    withoutSequence = 0;
  }
  return events;
}

}  // namespace krvl2::report
