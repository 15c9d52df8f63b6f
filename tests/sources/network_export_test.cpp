// SPDX-License-Identifier: GPL-3.0-or-later
// Network exports of received frames (TIMESTAMP|HEXFRAME lines): their lines
// and the UTC times in them, read one by one.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "sources/network_export_reader.h"
#include "sources/utc_time.h"
#include "support/capture_builder.h"

namespace krvl2::testing {
namespace {

struct TimeCase {
  std::string text;
  bool dateAlone;
  std::optional<std::uint64_t> millis;
  friend void PrintTo(const TimeCase& c, std::ostream* out) { *out << "'" << c.text << "'"; }
};

class UtcTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(UtcTime, IsReadToTheMillisecondOrRefused) {
  const auto millis = sources::parseUtcTime(GetParam().text, GetParam().dateAlone);
  ASSERT_EQ(millis.has_value(), GetParam().millis.has_value());
  if (millis) {
    EXPECT_EQ(static_cast<std::uint64_t>(*millis), *GetParam().millis);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UtcTime,
    ::testing::Values(TimeCase{"2017-04-01 04:17:58", false, unixMillis(2017, 4, 1, 4, 17, 58)},
                      TimeCase{"2019-01-01T10:00:00Z", false, unixMillis(2019, 1, 1, 10, 0, 0)},
                      TimeCase{"2019-01-01T09:59:44.1239Z", false, unixMillis(2019, 1, 1, 9, 59, 44, 123)},
                      TimeCase{"2020-02-29 23:59:59", false, unixMillis(2020, 2, 29, 23, 59, 59)},
                      TimeCase{"1970-01-01T00:00:00Z", false, 0},
                      TimeCase{"2019-01-01", true, unixMillis(2019, 1, 1, 0, 0, 0)},
                      TimeCase{"2019-01-01", false, std::nullopt},
                      TimeCase{"2100-02-29 00:00:00", false, std::nullopt},
                      TimeCase{"2019-13-01 00:00:00", false, std::nullopt},
                      TimeCase{"2019-01-01 24:00:00", false, std::nullopt},
                      TimeCase{"2016-12-31 23:59:60", false, std::nullopt},
                      TimeCase{"1969-12-31 23:59:59", false, std::nullopt},
                      TimeCase{"2019-01-01T10:00:00+02:00", false, std::nullopt},
                      TimeCase{"2019-01-01T10:00:00.Z", false, std::nullopt},
                      TimeCase{"2019-1-1 10:00:00", false, std::nullopt}));

struct LineCase {
  std::string name;
  std::string line;
  std::string frameOrProblem;  // the frame text, or why the line is not a frame
  std::uint64_t millis = 0;
  friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }
};

class ExportLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ExportLine, GivesTheFrameOrSaysWhatIsWrong) {
  const auto read = sources::readExportLine(GetParam().line);
  if (const auto* frame = std::get_if<sources::ExportFrame>(&read)) {
    EXPECT_EQ(frame->frame, GetParam().frameOrProblem);
    EXPECT_EQ(static_cast<std::uint64_t>(frame->unixMillis), GetParam().millis);
  } else {
    EXPECT_EQ(std::get<std::string>(read), GetParam().frameOrProblem);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ExportLine,
    ::testing::Values(
        LineCase{"upper_case", "2017-04-01 04:17:58|82A0C0DB", "82 A0 C0 DB ", unixMillis(2017, 4, 1, 4, 17, 58)},
        LineCase{"lower_case_with_cr", "2017-04-01 04:17:58|82a0ff\r", "82 A0 FF ", unixMillis(2017, 4, 1, 4, 17, 58)},
        LineCase{"no_bar", "2017-04-01 04:17:58 82A0", "no '|' between the time and the frame"},
        LineCase{"bad_time", "2017-04-31 04:17:58|82A0",
                 "'2017-04-31 04:17:58' is not a UTC time such as 2017-04-01 04:17:58"},
        LineCase{"no_frame", "2017-04-01 04:17:58|", "no frame after the '|'"},
        LineCase{"odd_digits", "2017-04-01 04:17:58|82A0C", "the frame has an odd number of hexadecimal digits (5)"},
        LineCase{"not_hex", "2017-04-01 04:17:58|82A0G1", "the frame holds 'G', not a hexadecimal digit"}),
    [](const auto& info) { return info.param.name; });

TEST(ExportRecognition, GoesByTheFirstLine) {
  EXPECT_TRUE(sources::looksLikeNetworkExport("2017-04-01 04:17:58|82A0A4A69E"));
  EXPECT_TRUE(sources::looksLikeNetworkExport("2017-04-01T04:17:58.5Z|82"));
  EXPECT_FALSE(sources::looksLikeNetworkExport("\xC0\x00\x86\xA2"));
  EXPECT_FALSE(sources::looksLikeNetworkExport("2017-04-01 04:17:58 no bar\n2017-04-01 04:17:58|82"));
  EXPECT_FALSE(sources::looksLikeNetworkExport("timestamp|frame\n2017-04-01 04:17:58|82"));
}

}  // namespace
}  // namespace krvl2::testing
