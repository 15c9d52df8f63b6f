// SPDX-License-Identifier: GPL-3.0-or-later
// The limits file as a user writes it, and the exact comparison of decimals
// that decides which beacons fall outside.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "capture/failure.h"
#include "report/reading_extremes.h"
#include "report/reading_limits.h"
#include "support/temp_dir.h"

namespace krvl2::report {
namespace {

// Checks four things. ReadingLimits parses a user's limits text line by line, refuses a bad line
// with a message that names it, and refuses a missing file. compareDecimals orders exact decimals
// whatever their scales. A limit decides whether a value is outside it. ReadingExtremes picks the
// latest, lowest and highest values. kReadings is the list of known names passed to every parse,
// and the message for an unknown name lists them in this order.
const std::vector<std::string> kReadings = {"battery_v", "rssi_dbm", "pa_temp_c"};

TEST(LimitsFile, TakesOneReadingALineWithCommentsBlanksTabsAndWindowsLineEnds) {
  // One text holds a comment line, a blank line, leading blanks and a tab, runs of spaces, a CRLF
  // end, a trailing comment and a last line with no line end, and all three readings must still
  // come through.
  const ReadingLimits limits = ReadingLimits::fromText(
      "# a pass in summer\n\n  battery_v\t7.900   8.3\r\nrssi_dbm -120 -60.5 # the receiver\npa_temp_c 0 0", kReadings);
  ASSERT_EQ(limits.all().size(), 3u);
  const ReadingLimit* battery = limits.of("battery_v");
  ASSERT_NE(battery, nullptr);
  // The low and high texts are kept as the user wrote them, trailing zeros included, beside their
  // parsed values.
  EXPECT_EQ(battery->lowText, "7.900");
  EXPECT_EQ(battery->highText, "8.3");
  EXPECT_EQ(battery->line, 3);
  EXPECT_EQ(limits.of("rssi_dbm")->high, ExactDecimal::fromText("-60.5"));
  // A name the file does not give yields a null pointer, not a Failure.
  EXPECT_EQ(limits.of("doppler"), nullptr);
}

struct BadLine {
  std::string name;
  std::string text;
  std::string message;
  friend void PrintTo(const BadLine& c, std::ostream* out) { *out << c.name; }
};

class LimitsRefused : public ::testing::TestWithParam<BadLine> {};

// Every text must throw Failure, so reaching FAIL means the parser took it. The whole message is
// compared, so the line number, the quoted word and the example must all match.
TEST_P(LimitsRefused, NamingTheLine) {
  try {
    ReadingLimits::fromText(GetParam().text, kReadings);
    FAIL() << "taken: " << GetParam().text;
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), GetParam().message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, LimitsRefused,
    ::testing::Values(
        BadLine{"unknown_reading", "# limits\nbattery 7.9 8.3\n",
                "line 2: 'battery' is not a reading; the readings are battery_v, rssi_dbm, pa_temp_c"},
        BadLine{"one_value", "battery_v 7.9\n",
                "line 1: a line gives a reading, its low value and its high value (battery_v 7.9 8.3), not 'battery_v 7.9'"},
        BadLine{"four_words", "\n\nbattery_v 7.9 8.3 V",
                "line 3: a line gives a reading, its low value and its high value (battery_v 7.9 8.3), not 'battery_v 7.9 8.3 V'"},
        BadLine{"decimal_comma", "battery_v 7,9 8,3", "line 1: '7,9' is not a number such as 8.3 or -20"},
        BadLine{"exponent", "rssi_dbm -1e2 -60", "line 1: '-1e2' is not a number such as 8.3 or -20"},
        BadLine{"too_many_digits", "rssi_dbm -120 99999999999999999999",
                "line 1: '99999999999999999999' is not a number such as 8.3 or -20"},
        BadLine{"low_above_high", "battery_v 8.3 7.9", "line 1: the low value 8.3 is above the high value 7.9"},
        BadLine{"twice", "battery_v 7.9 8.3\npa_temp_c 0 40\nbattery_v 7 9",
                "line 3: battery_v has its limits on line 1 already"},
        BadLine{"nothing", "# only a comment\n\n", "no reading's limits in it (a line such as: battery_v 7.9 8.3)"}),
    [](const auto& info) { return info.param.name; });

// The temporary directory is empty, so none.txt does not exist, and the refusal carries no line
// number.
TEST(LimitsFile, ThatCannotBeReadIsRefusedAsAFile) {
  testing::TempDir dir;
  try {
    ReadingLimits::fromFile(dir.file("none.txt"), kReadings);
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), "File not found");
  }
}

TEST(Decimals, CompareExactlyWhateverTheirScales) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Each pair is compared both ways, so the order must flip sign when the arguments swap. 8.3
  // equals 8.300, and 8.2999999 is below 8.3 though it has more digits.
  for (const Case c : {Case{"8.3", "8.300", 0}, {"8.3", "8.2999999", 1}, {"-60", "-60.000001", 1},
                       {"0.000001", "0", 1}, {"-0.5", "0", -1}, {"300000", "299999.999999999999", 1},
                       // A count that outgrows 64 bits at the finer scale.
                       {"9223372036854775", "0.000001", 1}, {"-9223372036854775", "0.000001", -1}}) {
    // In the last two cases, 9223372036854775 brought to the six places of 0.000001 becomes
    // 9223372036854775000000, above the 64-bit maximum 9223372036854775807, yet the sign must
    // still come out right.
    EXPECT_EQ(compareDecimals(ExactDecimal::fromText(c.a), ExactDecimal::fromText(c.b)), c.order) << c.a << " " << c.b;
    EXPECT_EQ(compareDecimals(ExactDecimal::fromText(c.b), ExactDecimal::fromText(c.a)), -c.order) << c.b << " " << c.a;
  }
}

// The bounds are inclusive. 7.9 equals the low 7.900 and 8.3 equals the high, so neither is
// outside. 7.899 and 8.3000001 fall just beyond the bounds, and -8.1 shows that the sign is not
// dropped.
TEST(Limits, HoldTheValuesOnThemInside) {
  const ReadingLimits limits = ReadingLimits::fromText("battery_v 7.900 8.3", kReadings);
  const ReadingLimit& battery = limits.all()[0];
  for (const auto& [value, outside] : std::vector<std::pair<const char*, bool>>{
           {"7.9", false}, {"8.3", false}, {"8.1", false}, {"7.899", true}, {"8.3000001", true}, {"-8.1", true}}) {
    EXPECT_EQ(battery.outside(ExactDecimal::fromText(value)), outside) << value;
  }
}

// ReadingExtremes(1) holds one reading, index 0, and rows 0 to 5 arrive out of time order. The
// latest is chosen by time (4000), not by row. 8.2 occurs at 2000 and at 4000, and highest keeps
// 2000. The lowest is 8.0, below both 8.050 and 8.05.
TEST(Extremes, NameTheLatestTheLowestAndTheHighestWithTheEarliestOfEqualValues) {
  ReadingExtremes extremes(1);
  // In the captures' order, which is not time order.
  const struct {
    const char* text;
    std::int64_t time;
  } values[] = {{"8.1", 3000}, {"8.050", 1000}, {"8.2", 2000}, {"8.05", 500}, {"8.2", 4000}, {"8.0", 3000}};
  for (std::size_t row = 0; row < std::size(values); ++row) {
    extremes.add(0, ExactDecimal::fromText(values[row].text), values[row].text, values[row].time, false,
                 static_cast<std::int64_t>(row));
  }
  const ReadingStats& stats = extremes.of(0);
  EXPECT_EQ(stats.latest->text, "8.2");
  EXPECT_EQ(stats.latest->timeMs, 4000);
  EXPECT_EQ(stats.lowest->text, "8.0");
  EXPECT_EQ(stats.highest->text, "8.2");
  EXPECT_EQ(stats.highest->timeMs, 2000);
}

}  // namespace
}  // namespace krvl2::report
