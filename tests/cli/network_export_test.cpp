// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump reading a network export of received frames (TIMESTAMP|HEXFRAME
// lines) wherever it reads a capture.
#include <gtest/gtest.h>

#include <cstdio>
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

std::string hexDigits(const Bytes& bytes) {
  std::string text = hexText(bytes);
  std::erase(text, ' ');
  return text;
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
