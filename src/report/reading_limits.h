// SPDX-License-Identifier: GPL-3.0-or-later
// The limits a user sets on readings (krvl2-dump --limits FILE), and the
// beacons that fall outside them.
//
// The file is plain text, one reading a line: the reading's column name as
// the CSV gives it, its low value and its high value, separated by blanks.
// A value on a limit is inside. Blank lines and text after a "#" are left
// out:
//
//   # the battery and the amplifier on a summer pass
//   battery_v   7.900  8.300
//   pa_temp_c   -20    60
//
// Values are compared exactly, as decimals, with the CSV's values: 8.3 is
// above 8.2999999 and equal to 8.300.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "beacon/exact_decimal.h"

namespace krvl2::report {

// -1, 0 or 1 as `a` is below, equal to or above `b`, exactly.
int compareDecimals(const ExactDecimal& a, const ExactDecimal& b);

struct ReadingLimit {
  std::string reading;  // the CSV's column name
  ExactDecimal low;
  ExactDecimal high;
  std::string lowText;  // as the file gives them
  std::string highText;
  int line = 0;

  bool outside(const ExactDecimal& value) const {
    return compareDecimals(value, low) < 0 || compareDecimals(value, high) > 0;
  }
};

class ReadingLimits {
 public:
  ReadingLimits() = default;

  // Reads a limits file's text; `readings` are the names it may use. Throws a
  // Failure whose message names the line: "line 3: 'battery' is not a reading
  // (...)".
  static ReadingLimits fromText(std::string_view text, const std::vector<std::string>& readings);
  // The same for the file at `path`; a file that cannot be read is a Failure
  // with the usual message.
  static ReadingLimits fromFile(const std::string& path, const std::vector<std::string>& readings);

  bool empty() const { return limits_.empty(); }
  // In the order of the file.
  const std::vector<ReadingLimit>& all() const { return limits_; }
  // The limits of `reading`, or null.
  const ReadingLimit* of(std::string_view reading) const;

 private:
  std::vector<ReadingLimit> limits_;
};

// How many beacons fell outside the limits: of each reading that has limits,
// in the order of the readings, and beacons outside any of them.
struct LimitsTally {
  std::vector<std::int64_t> outside;  // by reading, as PageData numbers its readings
  std::int64_t beaconsOutside = 0;
};

}  // namespace krvl2::report
