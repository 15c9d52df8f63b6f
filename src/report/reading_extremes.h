// SPDX-License-Identifier: GPL-3.0-or-later
// The latest, the lowest and the highest value of each reading over the
// report's beacons, each with the time of its beacon: what an operator reads
// first beside a chart. Values are compared exactly, as decimals; of equal
// values the earliest beacon is named, and of beacons of the same moment the
// last of the captures is the latest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "beacon/exact_decimal.h"

namespace krvl2::report {

struct ExtremeValue {
  ExactDecimal value;
  std::string text;  // the CSV's text
  std::int64_t timeMs = 0;
  bool onBoardTime = false;  // the beacon has no reception time; this is the satellite's
  std::int64_t row = 0;
};

struct ReadingStats {
  std::optional<ExtremeValue> latest;
  std::optional<ExtremeValue> lowest;
  std::optional<ExtremeValue> highest;
};

class ReadingExtremes {
 public:
  explicit ReadingExtremes(std::size_t readings = 0) : stats_(readings) {}

  // A beacon's value of reading `reading`, drawn at `timeMs`.
  void add(std::size_t reading, const ExactDecimal& value, const std::string& text, std::int64_t timeMs,
           bool onBoardTime, std::int64_t row);

  const ReadingStats& of(std::size_t reading) const { return stats_.at(reading); }

 private:
  std::vector<ReadingStats> stats_;
};

}  // namespace krvl2::report
