// Network exports of received frames (TIMESTAMP|HEXFRAME lines): their lines
// and times read one by one, and krvl2-dump reading such a file wherever it
// reads a capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/network_export_reader.h"
#include "cli/utc_time.h"
#include "run_dump.h"
#include "strict_readers.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

std::string hexDigits(const Bytes& bytes) {
  std::string text = hexText(bytes);
  std::erase(text, ' ');
  return text;
}

struct TimeCase {
  std::string text;
  bool dateAlone;
  std::optional<std::uint64_t> millis;
  friend void PrintTo(const TimeCase& c, std::ostream* out) { *out << "'" << c.text << "'"; }
};

class UtcTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(UtcTime, IsReadToTheMillisecondOrRefused) {
  const auto millis = cli::parseUtcTime(GetParam().text, GetParam().dateAlone);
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
  const auto read = cli::readExportLine(GetParam().line);
  if (const auto* frame = std::get_if<cli::ExportFrame>(&read)) {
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
  EXPECT_TRUE(cli::looksLikeNetworkExport("2017-04-01 04:17:58|82A0A4A69E"));
  EXPECT_TRUE(cli::looksLikeNetworkExport("2017-04-01T04:17:58.5Z|82"));
  EXPECT_FALSE(cli::looksLikeNetworkExport("\xC0\x00\x86\xA2"));
  EXPECT_FALSE(cli::looksLikeNetworkExport("2017-04-01 04:17:58 no bar\n2017-04-01 04:17:58|82"));
  EXPECT_FALSE(cli::looksLikeNetworkExport("timestamp|frame\n2017-04-01 04:17:58|82"));
}

// Satellite beacons among another station's frame and lines that are not
// frames at all; the file is named like a capture, and read by its content.
struct ExportFile {
  TempDir dir;
  std::string path = dir.file("observation.kss");
  Bytes first = satelliteFrame().withSequence(300).bytes();
  Bytes second = satelliteFrame().withSequence(301).withLength(40).bytes();

  ExportFile() {
    std::FILE* file = std::fopen(path.c_str(), "w");
    std::fprintf(file,
                 "2019-01-01 09:59:44|%s\n"
                 "2019-01-01 10:00:00|%s\n"
                 "\n"
                 "2019-01-01 10:00:29 %s\n"
                 "2019-01-01 10:01:14|%sF\n"
                 "2019-01-01 10:01:59|%s",
                 hexDigits(first).c_str(), hexDigits(otherStationFrame("DL1XYZ", "hello")).c_str(),
                 hexDigits(first).c_str(), hexDigits(first).c_str(), hexDigits(second).c_str());
    std::fclose(file);
  }
};

TEST(NetworkExport, IsReadInEveryFormatWithItsTimesAndItsBadLinesTold) {
  const ExportFile exported;
  const std::string told = "krvl2-dump: " + exported.path + ": line 4: no '|' between the time and the frame\n" +
                           "krvl2-dump: " + exported.path +
                           ": line 5: the frame has an odd number of hexadecimal digits (105)\n";

  const DumpRun csv = runDump({"--format", "csv", exported.path});
  EXPECT_EQ(csv.status, 1);
  EXPECT_EQ(csv.err, told + "krvl2-dump: " + exported.path + ": frame 2: only 40 of the beacon's 52 bytes\n");
  const auto rows = readCsv(csv.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][1] + " " + rows[1][2] + " " + rows[1][5], "1 2019-01-01T09:59:44.000Z 300");
  EXPECT_EQ(rows[2][1] + " " + rows[2][2] + " " + rows[2][5], "2 2019-01-01T10:01:59.000Z 301");
  EXPECT_EQ(rows[1].back() + " ", hexText(exported.first));

  const DumpRun panel = runDump({"--format", "panel", "--date-format", "yyyy-MM-dd", "--time-format", "HH:mm:ss",
                                 exported.path});
  EXPECT_NE(panel.out.find(" This file contains  2  frames\n"), std::string::npos) << panel.out;
  EXPECT_NE(panel.out.find(" RX date: 2019-01-01 09:59:44 UTC\n"), std::string::npos) << panel.out;

  const DumpRun table = runDump({"--time-format", "HH:mm:ss", exported.path});
  EXPECT_NE(table.out.find("\n  2  10:01:59  09:59:44  safe   301"), std::string::npos) << table.out;
}

TEST(NetworkExport, IsToldApartOnStandardInputToo) {
  const ExportFile exported;
  const DumpRun fromFile = runDump({"--format", "json", exported.path});
  DumpEnvironment piped;
  const std::string content = fileContent(exported.path);
  piped.inputThroughPipe = std::vector<std::uint8_t>(content.begin(), content.end());
  const DumpRun fromPipe = runDump({"--format", "json", "-"}, piped);
  EXPECT_EQ(fromPipe.status, fromFile.status);
  EXPECT_EQ(fromPipe.out, replaced(fromFile.out, exported.path, "-"));
}

}  // namespace
}  // namespace krvl2::testing
