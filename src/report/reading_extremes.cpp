// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/reading_extremes.h"

#include "report/reading_limits.h"

namespace krvl2::report {

// Any of the reading's three slots may be replaced. `stats_.at` throws std::out_of_range for a
// reading at or past the count given to the constructor. Latest takes a value at or after its own
// time, so at the same moment the last one added wins.
void ReadingExtremes::add(std::size_t reading, const ExactDecimal& value, const std::string& text,
                          std::int64_t timeMs, bool onBoardTime, std::int64_t row) {
  ReadingStats& stats = stats_.at(reading);
  // Overwrites every field of a slot, creating it first when it is empty, so a slot never mixes
  // two beacons.
  const auto record = [&](std::optional<ExtremeValue>& slot) {
    if (!slot) slot.emplace();
    slot->value = value;
    slot->text = text;
    slot->timeMs = timeMs;
    slot->onBoardTime = onBoardTime;
    slot->row = row;
  };
  // The beacons come in the captures' order, which need not be time order.
  if (!stats.latest || timeMs >= stats.latest->timeMs) record(stats.latest);
  // True when this beacon comes first: by time, then by row at the same moment. Of equal values,
  // the earlier beacon keeps the slot, whatever order they were added in.
  const auto earlier = [&](const ExtremeValue& held) {
    return timeMs < held.timeMs || (timeMs == held.timeMs && row < held.row);
  };
  if (!stats.lowest) {
    record(stats.lowest);
  } else if (const int order = compareDecimals(value, stats.lowest->value);
             order < 0 || (order == 0 && earlier(*stats.lowest))) {
    record(stats.lowest);
  }
  if (!stats.highest) {
    record(stats.highest);
  } else if (const int order = compareDecimals(value, stats.highest->value);
             order > 0 || (order == 0 && earlier(*stats.highest))) {
    record(stats.highest);
  }
}

}  // namespace krvl2::report
