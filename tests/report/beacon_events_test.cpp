// SPDX-License-Identifier: GPL-3.0-or-later
// Lost beacons and resets, as the report counts them: each case a short run
// of beacons (a reception time, a sequence number, an on-board time) and what
// an operator must be told about it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "report/beacon_events.h"

namespace krvl2::report {
namespace {

constexpr std::int64_t kStart = 1767348000000;  // 2026-01-02 10:00:00 UTC
constexpr std::int64_t kBeat = 30000;           // a beacon every 30 s
constexpr std::int64_t kOrbit = 97 * 60000;     // the next pass

struct Heard {
  std::int64_t timeMs;
  std::optional<int> sequence;
  std::optional<std::int64_t> onBoard;
};

// A beacon of a pass that started at `passStart`, the k-th of it, whose clock
// agrees with the station's.
Heard beacon(std::int64_t passStart, int k, std::optional<int> sequence) {
  const std::int64_t at = passStart + k * kBeat;
  return {at, sequence, sequence ? std::optional<std::int64_t>(at / 1000) : std::nullopt};
}

std::vector<Heard> pass(std::int64_t passStart, int firstSequence, int count) {
  std::vector<Heard> beacons;
  for (int k = 0; k < count; ++k) beacons.push_back(beacon(passStart, k, (firstSequence + k) % 65536));
  return beacons;
}

std::vector<Heard> joined(std::vector<std::vector<Heard>> parts) {
  std::vector<Heard> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

std::vector<Heard> without(std::vector<Heard> beacons, std::vector<int> sequences) {
  std::erase_if(beacons, [&](const Heard& b) {
    return b.sequence && std::find(sequences.begin(), sequences.end(), *b.sequence) != sequences.end();
  });
  return beacons;
}

struct EventsCase {
  std::string name;
  std::vector<Heard> beacons;
  std::int64_t lost;
  std::int64_t gaps;
  std::int64_t resets;
  // Each event: R for a reset, or the beacons lost; at the beacon (its index
  // in `beacons`) after it.
  std::vector<std::pair<std::string, std::int64_t>> events;
  friend void PrintTo(const EventsCase& c, std::ostream* out) { *out << c.name; }
};

class Events : public ::testing::TestWithParam<EventsCase> {};

TEST_P(Events, AreCountedByTheirRule) {
  EventFinder finder;
  const auto& beacons = GetParam().beacons;
  for (std::size_t row = 0; row < beacons.size(); ++row) {
    finder.add(beacons[row].timeMs, static_cast<std::int64_t>(row), beacons[row].sequence, beacons[row].onBoard);
  }
  const BeaconEvents events = finder.find();
  EXPECT_EQ(events.lostBeacons, GetParam().lost);
  EXPECT_EQ(events.lostGaps, GetParam().gaps);
  EXPECT_EQ(events.resets, GetParam().resets);
  std::vector<std::pair<std::string, std::int64_t>> found;
  for (const BeaconEvent& event : events.list) {
    found.emplace_back(event.kind == BeaconEvent::Kind::Reset ? "R" : std::to_string(event.lost), event.row);
  }
  EXPECT_EQ(found, GetParam().events);
}

std::vector<Heard> withNominalAt(std::vector<Heard> beacons, std::size_t index) {
  beacons[index].sequence.reset();
  beacons[index].onBoard.reset();
  return beacons;
}

// The second pass of a satellite that restarted between the passes: its
// clock starts again from 1970, and its count from 0.
std::vector<Heard> restarted(std::int64_t passStart, int count) {
  std::vector<Heard> beacons;
  for (int k = 0; k < count; ++k) beacons.push_back({passStart + k * kBeat, k, 600 + k * 30});
  return beacons;
}

// A station whose logger stamps the same beacons 1.35 s later.
std::vector<Heard> heardLater(std::vector<Heard> beacons) {
  for (Heard& b : beacons) b.timeMs += 1350;
  return beacons;
}

std::vector<Heard> sequenceFrom(std::vector<Heard> beacons, std::size_t index, int restart) {
  for (std::size_t k = index; k < beacons.size(); ++k) beacons[k].sequence = restart + static_cast<int>(k - index);
  return beacons;
}

std::vector<Heard> withoutClock(std::vector<Heard> beacons) {
  for (Heard& b : beacons) b.onBoard.reset();
  return beacons;
}

INSTANTIATE_TEST_SUITE_P(
    Beacons, Events,
    ::testing::Values(
        EventsCase{"a_whole_pass", pass(kStart, 100, 20), 0, 0, 0, {}},
        EventsCase{"two_lost_in_a_pass", without(pass(kStart, 100, 20), {105, 106}), 2, 1, 0, {{"2", 5}}},
        EventsCase{"losses_in_two_places", without(pass(kStart, 100, 20), {105, 106, 110}), 3, 2, 0,
                   {{"2", 5}, {"1", 8}}},
        EventsCase{"the_count_running_on_between_passes",
                   joined({pass(kStart, 100, 10), pass(kStart + kOrbit, 300, 10)}), 0, 0, 0, {}},
        EventsCase{"the_count_wrapping_within_a_pass", pass(kStart, 65530, 12), 0, 0, 0, {}},
        EventsCase{"a_loss_across_the_wrap", without(pass(kStart, 65530, 12), {65535, 0}), 2, 1, 0, {{"2", 5}}},
        EventsCase{"a_nominal_beacon_between_two_stands_for_a_number", withNominalAt(pass(kStart, 100, 10), 4), 0, 0,
                   0, {}},
        EventsCase{"a_nominal_beacon_beside_a_loss",
                   withNominalAt(without(pass(kStart, 100, 10), {105}), 4), 1, 1, 0, {{"1", 5}}},
        EventsCase{"the_count_going_back_within_a_pass", sequenceFrom(pass(kStart, 300, 10), 5, 0), 0, 0, 1, {{"R", 5}}},
        EventsCase{"the_clock_and_the_count_going_back_between_passes",
                   joined({pass(kStart, 100, 10), restarted(kStart + kOrbit, 10)}), 0, 0, 1, {{"R", 10}}},
        EventsCase{"the_count_going_back_between_passes_with_the_clock_running_on",
                   joined({pass(kStart, 5000, 10), pass(kStart + kOrbit, 20, 10)}), 0, 0, 1, {{"R", 10}}},
        // A month on, the count may have wrapped any number of times.
        EventsCase{"a_lower_count_a_month_later", joined({pass(kStart, 5000, 5), pass(kStart + 31 * 86400000LL, 20, 5)}),
                   0, 0, 0, {}},
        EventsCase{"the_same_beacons_heard_by_a_second_station",
                   joined({pass(kStart, 100, 10), heardLater(pass(kStart, 100, 10))}), 0, 0, 0, {}},
        EventsCase{"beacons_handed_over_out_of_order",
                   joined({pass(kStart + kOrbit, 120, 5), without(pass(kStart, 100, 10), {103})}), 1, 1, 0, {{"1", 8}}},
        EventsCase{"the_count_going_back_where_the_clock_is_not_known",
                   withoutClock(sequenceFrom(pass(kStart, 300, 6), 3, 0)), 0, 0, 1, {{"R", 3}}},
        EventsCase{"a_lower_count_where_the_clock_is_not_known_is_no_reset_between_passes",
                   withoutClock(joined({pass(kStart, 5000, 5), pass(kStart + kOrbit, 20, 5)})), 0, 0, 0, {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace krvl2::report
