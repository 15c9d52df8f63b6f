// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/stations.h"

namespace krvl2::report {

namespace {

constexpr std::int64_t kDayMs = 86400000;

std::int64_t dayOf(std::int64_t unixMillis) {
  // Rounds toward the earlier day for times before 1970: -1 ms gives -((1 + 86399999) / 86400000)
  // = -1, the day before day 0, where plain division would give 0.
  return unixMillis >= 0 ? unixMillis / kDayMs : -((-unixMillis + kDayMs - 1) / kDayMs);
}

}  // namespace

void StationTally::grow(int station) {
  if (station >= stations()) {
    // Both vectors grow together, so first_ is always as long as heard_ and stations() bounds both
    // accessors.
    heard_.resize(static_cast<std::size_t>(station) + 1, 0);
    first_.resize(static_cast<std::size_t>(station) + 1, 0);
  }
}

void StationTally::add(int firstStation, std::span<const StationReception> receptions) {
  grow(firstStation);
  ++first_[static_cast<std::size_t>(firstStation)];
  // A beacon has a few receptions: each station's earliest, found in place.
  for (std::size_t i = 0; i < receptions.size(); ++i) {
    const StationReception& reception = receptions[i];
    bool counted = false;
    std::optional<std::int64_t> earliest = reception.unixMillis;
    for (std::size_t j = 0; j < receptions.size(); ++j) {
      if (j == i || receptions[j].station != reception.station) continue;
      // A station already met at an earlier index was counted there, and that first occurrence
      // scans the later duplicates for the earliest known time: receptions A at 5, B at 3, A at 2
      // count A once, on the day of 2.
      if (j < i) {
        counted = true;
        break;
      }
      const auto other = receptions[j].unixMillis;
      if (other && (!earliest || *other < *earliest)) earliest = other;
    }
    if (counted) continue;
    grow(reception.station);
    ++heard_[static_cast<std::size_t>(reception.station)];
    if (earliest) {
      ++days_[dayOf(*earliest)][reception.station];
    } else {
      ++withoutTime_;
    }
  }
}

}  // namespace krvl2::report
