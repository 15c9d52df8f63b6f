// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump reading a network export of received frames (TIMESTAMP|HEXFRAME
// lines) wherever it reads a capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "run_dump.h"
#include "strict_readers.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

// std::erase removes every blank, including the trailing one, leaving the run of hex digits that
// one export line holds.
std::string hexDigits(const Bytes& bytes) {
  std::string text = hexText(bytes);
  std::erase(text, ' ');
  return text;
}

// Satellite beacons among another station's frame and lines that are not
// frames at all; the file is named like a capture, and read by its content.
struct ExportFile {
  // dir must be declared before path, because path is built from it during member initialisation.
  TempDir dir;
  std::string path = dir.file("observation.kss");
  Bytes first = satelliteFrame().withSequence(300).bytes();
  // The second beacon is cut to 40 bytes, so its read ends in a short-frame error.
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
  // Fields 1, 2 and 5 are frame, rx_time_utc and sequence. The export's whole-second times gain
  // ".000Z".
  EXPECT_EQ(rows[1][1] + " " + rows[1][2] + " " + rows[1][5], "1 2019-01-01T09:59:44.000Z 300");
  EXPECT_EQ(rows[2][1] + " " + rows[2][2] + " " + rows[2][5], "2 2019-01-01T10:01:59.000Z 301");
  // The hex field is the last one, and hexText ends with a blank, hence the added blank.
  EXPECT_EQ(rows[1].back() + " ", hexText(exported.first));

  const DumpRun panel = runDump({"--format", "panel", "--date-format", "yyyy-MM-dd", "--time-format", "HH:mm:ss",
                                 exported.path});
  // The panel counts only the two satellite beacons as frames.
  EXPECT_NE(panel.out.find(" This file contains  2  frames\n"), std::string::npos) << panel.out;
  EXPECT_NE(panel.out.find(" RX date: 2019-01-01 09:59:44 UTC\n"), std::string::npos) << panel.out;

  // Without --format the output is the table. The row for frame 2 shows its line-6 reception time,
  // then 09:59:44, then mode and sequence.
  const DumpRun table = runDump({"--time-format", "HH:mm:ss", exported.path});
  EXPECT_NE(table.out.find("\n  2  10:01:59  09:59:44  safe   301"), std::string::npos) << table.out;
}

// Through a pipe the content alone must mark the input as an export, with the same JSON apart from
// the name "-".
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

struct ExportFormCase {
  std::string name;
  std::string before;    // what comes before the first frame
  std::string lineEnd;
  friend void PrintTo(const ExportFormCase& c, std::ostream* out) { *out << c.name; }
};

class ExportForm : public ::testing::TestWithParam<ExportFormCase> {};

// What other programs write above their frames is passed over, from a file
// and through a pipe alike: the frames are those of the plain export, and a
// line that is not a frame is told with its number in the file.
TEST_P(ExportForm, IsReadAsTheExportItIs) {
  const ExportFormCase& c = GetParam();
  const Bytes first = satelliteFrame().withSequence(300).bytes();
  const Bytes second = satelliteFrame().withSequence(301).bytes();
  // Three lines, each ended by lineEnd: beacon 300, a line with no bar, and beacon 301.
  const auto exportOf = [&](const std::string& before) {
    return before + "2019-01-01 09:59:44|" + hexDigits(first) + c.lineEnd + "2019-01-01 10:00:29 no bar" + c.lineEnd +
           "2019-01-01 10:01:14|" + hexDigits(second) + c.lineEnd;
  };
  TempDir dir;
  const auto write = [&](const std::string& name, const std::string& content) {
    // Binary mode writes the "\r\n" endings and the byte order mark byte for byte.
    std::FILE* file = std::fopen(dir.file(name).c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    return dir.file(name);
  };
  const std::string plain = write("plain.txt", exportOf(""));
  const std::string path = write("export.txt", exportOf(c.before));
  // The export with nothing before it gives the CSV every other form must match.
  const DumpRun expected = runDump({"--format", "csv", plain});
  ASSERT_EQ(readCsv(expected.out).size(), 3u);

  // The number of the line that is not a frame, counted in the whole file.
  const std::size_t lineNumber = 2 + static_cast<std::size_t>(std::count(c.before.begin(), c.before.end(), '\n'));
  DumpEnvironment piped;
  const std::string content = fileContent(path);
  piped.inputThroughPipe = Bytes(content.begin(), content.end());
  // The same content is read once by path and once through standard input named "-"; the name
  // appears in both the CSV and the error.
  for (const auto& [name, environment] : {std::pair{path, DumpEnvironment{}}, std::pair{std::string("-"), piped}}) {
    SCOPED_TRACE(name);
    const DumpRun run = runDump({"--format", "csv", name}, environment);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, replaced(expected.out, plain, name));
    EXPECT_EQ(run.err,
              "krvl2-dump: " + name + ": line " + std::to_string(lineNumber) + ": no '|' between the time and the frame\n");
  }
}

// In the last case the heading holds a '|' yet is passed over without being reported.
INSTANTIATE_TEST_SUITE_P(
    Forms, ExportForm,
    ::testing::Values(ExportFormCase{"byte_order_mark", "\xEF\xBB\xBF", "\n"},
                      ExportFormCase{"heading", "timestamp|frame\n", "\n"},
                      ExportFormCase{"blank_lines", "\n\n  \n", "\n"},
                      ExportFormCase{"all_of_them_with_cr_lf", "\xEF\xBB\xBF\r\nReceived (UTC) | Frame\r\n\r\n", "\r\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace krvl2::testing
