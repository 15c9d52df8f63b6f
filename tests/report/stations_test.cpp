// SPDX-License-Identifier: GPL-3.0-or-later
// The stations of an archive's report: each beacon once for each station
// that heard it, on the day it heard it first, and once for the station that
// heard it first.
#include <gtest/gtest.h>

#include <vector>

#include "report/stations.h"

namespace krvl2::report {
namespace {

constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kJanuary2 = 20455 * kDay;  // 2026-01-02 00:00 UTC

TEST(Stations, CountTheBeaconsEachHeardAndHeardFirstAndPerDay) {
  StationTally tally;
  // A beacon three stations heard late in the day; station 1 heard it twice,
  // the second time after midnight.
  const std::vector<StationReception> late = {
      {0, kJanuary2 + kDay - 1000}, {1, kJanuary2 + kDay - 500}, {2, std::nullopt}, {1, kJanuary2 + kDay + 100}};
  tally.add(0, late);
  // The next beacon, after midnight, heard by station 1 alone.
  const std::vector<StationReception> next = {{1, kJanuary2 + kDay + 30000}};
  tally.add(1, next);

  EXPECT_EQ(tally.stations(), 3);
  EXPECT_EQ(tally.heard(0), 1);
  EXPECT_EQ(tally.heard(1), 2);
  EXPECT_EQ(tally.heard(2), 1);
  EXPECT_EQ(tally.first(0), 1);
  EXPECT_EQ(tally.first(1), 1);
  EXPECT_EQ(tally.first(2), 0);
  EXPECT_EQ(tally.heardWithoutTime(), 1);
  const std::map<std::int64_t, std::map<int, std::int64_t>> days = {
      {20455, {{0, 1}, {1, 1}}},
      {20456, {{1, 1}}},
  };
  EXPECT_EQ(tally.days(), days);
}

}  // namespace
}  // namespace krvl2::report
