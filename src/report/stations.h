// SPDX-License-Identifier: GPL-3.0-or-later
// The stations that heard the beacons of an archive's report: how many
// beacons each heard, how many of them it heard first, and how many it heard
// on each day (UTC).
//
// A station is a capture of the archive, as the archive keeps them: each
// capture is what one station's logger recorded. A beacon heard twice by the
// same station counts once for it, on the day it heard it first.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace krvl2::report {

struct StationReception {
  int station = 0;  // its index among the report's stations
  std::optional<std::int64_t> unixMillis;  // when it was received, where known
};

class StationTally {
 public:
  // A beacon first heard by `firstStation`, with every reception of it.
  void add(int firstStation, std::span<const StationReception> receptions);

  int stations() const { return static_cast<int>(heard_.size()); }
  std::int64_t heard(int station) const { return station < stations() ? heard_[static_cast<std::size_t>(station)] : 0; }
  std::int64_t first(int station) const { return station < stations() ? first_[static_cast<std::size_t>(station)] : 0; }
  // Beacons heard on each day (days since 1970-01-01), by station.
  const std::map<std::int64_t, std::map<int, std::int64_t>>& days() const { return days_; }
  // Beacons a station heard at no known time, which no day holds.
  std::int64_t heardWithoutTime() const { return withoutTime_; }

 private:
  void grow(int station);

  std::vector<std::int64_t> heard_;
  std::vector<std::int64_t> first_;
  std::map<std::int64_t, std::map<int, std::int64_t>> days_;
  std::int64_t withoutTime_ = 0;
};

}  // namespace krvl2::report
