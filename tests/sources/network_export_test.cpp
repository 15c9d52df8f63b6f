// SPDX-License-Identifier: GPL-3.0-or-later
// Network exports of received frames (TIMESTAMP|HEXFRAME lines): their lines
// and the UTC times in them, read one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "sources/frame_source.h"
#include "sources/network_export_reader.h"
#include "sources/utc_time.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

// Covers network exports from the smallest parts up: parseUtcTime on time texts, readExportLine on
// single lines, looksLikeNetworkExport and mayBeNetworkExport on the start of a file, then whole
// files read through openFrameSource. The file tests write their content with writeFile into a
// TempDir and read it back through readExport. They compare the frames handed out with the
// skipped-line messages drained through takeSkipped. A TimeCase pairs a time text, and whether a
// date alone may stand, with the milliseconds expected, or with no value where the text must be
// refused.
struct TimeCase {
  std::string text;
  bool dateAlone;
  std::optional<std::uint64_t> millis;
  friend void PrintTo(const TimeCase& c, std::ostream* out) { *out << "'" << c.text << "'"; }
};

class UtcTime : public ::testing::TestWithParam<TimeCase> {};

// Whether a value came back is asserted first, so a refused text never reaches the comparison. The
// parsed value is cast to the unsigned type of the expected one.
TEST_P(UtcTime, IsReadToTheMillisecondOrRefused) {
  const auto millis = sources::parseUtcTime(GetParam().text, GetParam().dateAlone);
  ASSERT_EQ(millis.has_value(), GetParam().millis.has_value());
  if (millis) {
    EXPECT_EQ(static_cast<std::uint64_t>(*millis), *GetParam().millis);
  }
}

// Fractions are cut, not rounded: .1239 gives 123 ms. The refusals are a date alone when dateAlone
// is false, 29 February 2100 (divisible by 100 but not 400, so no leap year), month 13, hour 24, a
// leap second, a time before 1970, an offset other than Z, a dot with no digits, and an unpadded
// month and day.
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
  // millis is compared only when the line yields a frame, so cases of refused lines leave it at 0.
  std::uint64_t millis = 0;
  friend void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }
};

class ExportLine : public ::testing::TestWithParam<LineCase> {};

// readExportLine returns a variant, either an ExportFrame with the frame text and its time or a
// string saying why the line is refused. Whichever alternative comes back is compared with
// frameOrProblem.
TEST_P(ExportLine, GivesTheFrameOrSaysWhatIsWrong) {
  const auto read = sources::readExportLine(GetParam().line);
  if (const auto* frame = std::get_if<sources::ExportFrame>(&read)) {
    EXPECT_EQ(frame->frame, GetParam().frameOrProblem);
    EXPECT_EQ(static_cast<std::uint64_t>(frame->unixMillis), GetParam().millis);
  } else {
    EXPECT_EQ(std::get<std::string>(read), GetParam().frameOrProblem);
  }
}

// A frame comes back as upper-case byte pairs, each followed by a space, whatever the case of the
// input, and a trailing carriage return is dropped. bad_time is 31 April, a day that does not
// exist, and odd_digits reports its count of 5.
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

struct RecognitionCase {
  std::string name;
  std::string firstBytes;
  bool isExport;
  friend void PrintTo(const RecognitionCase& c, std::ostream* out) { *out << c.name; }
};

class ExportRecognition : public ::testing::TestWithParam<RecognitionCase> {};

// By the first line that is a frame's, after a byte-order mark, blank lines
// and one heading; a capture, or text that is no export, is not taken for one.
TEST_P(ExportRecognition, GoesByTheFirstFrameLine) {
  const std::string& bytes = GetParam().firstBytes;
  EXPECT_EQ(sources::looksLikeNetworkExport(bytes), GetParam().isExport);
  // The quick first-byte check must accept every text the full check takes, including one that
  // begins with a byte-order mark, a newline or a heading.
  if (GetParam().isExport) {
    EXPECT_TRUE(sources::mayBeNetworkExport(bytes.front()));
  }
}

const std::string kFrameLine = "2017-04-01 04:17:58|82A0A4A69E";

// The refused cases mark the edges of recognition. They are a first line without '|', two lines
// before the first frame where only one heading is passed over, a heading with nothing after it, a
// control character in a heading, plain text and capture bytes.
INSTANTIATE_TEST_SUITE_P(
    Forms, ExportRecognition,
    ::testing::Values(
        RecognitionCase{"a_frame_first", kFrameLine, true},
        RecognitionCase{"iso_time_cut_short", "2017-04-01T04:17:58.5Z|82", true},
        RecognitionCase{"byte_order_mark", "\xEF\xBB\xBF" + kFrameLine + "\n", true},
        RecognitionCase{"blank_lines", "\n  \r\n\t\n" + kFrameLine, true},
        RecognitionCase{"heading", "timestamp|frame\n" + kFrameLine, true},
        RecognitionCase{"everything", "\xEF\xBB\xBF Time | Frame (hex)\r\n\r\n" + kFrameLine + "\r\n", true},
        RecognitionCase{"capture", "\xC0\x00\x86\xA2", false},
        RecognitionCase{"no_bar", "2017-04-01 04:17:58 no bar\n" + kFrameLine, false},
        RecognitionCase{"two_headings", "timestamp|frame\nstation DL1XYZ\n" + kFrameLine, false},
        RecognitionCase{"a_heading_alone", "timestamp|frame\n", false},
        RecognitionCase{"heading_with_control_characters", "time\x01frame\n" + kFrameLine, false},
        RecognitionCase{"text", "station log\n2019-01-01 pass over Lisbon\n", false}),
    [](const auto& info) { return info.param.name; });

// What the reader of an export at `path` hands out: the frames' numbers and
// times (as their records' texts), and the lines it tells about.
struct ExportReading {
  // Each frame as its number, a space and its record's text, in the order the source gave them.
  std::vector<std::string> frames;
  // The messages about skipped lines, each of the form "line N: problem".
  std::vector<std::string> told;
};

// Messages are drained after every frame and once more after the end, so that lines skipped after
// the last frame are caught too. A failure recorded on the source fails the calling test.
ExportReading readExport(const std::string& path) {
  const auto source = sources::openFrameSource(path);
  ExportReading reading;
  while (source->next()) {
    reading.frames.push_back(std::to_string(source->number()) + " " + std::string(source->record()));
    for (std::string& line : source->takeSkipped()) reading.told.push_back(std::move(line));
  }
  for (std::string& line : source->takeSkipped()) reading.told.push_back(std::move(line));
  EXPECT_FALSE(source->failure().has_value());
  return reading;
}

// hexText separates bytes with spaces, while an export line runs its digits together, so the
// spaces are erased.
std::string hexDigits(const Bytes& bytes) {
  std::string text = hexText(bytes);
  std::erase(text, ' ');
  return text;
}

// Binary mode keeps the CRLF ends and the byte-order mark exactly as written.
void writeFile(const std::string& path, const std::string& content) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(content.data(), 1, content.size(), file);
  std::fclose(file);
}

// The time is 2019-01-01 10:00:SS and the frame's sequence number equals the second, so the
// argument must stay within 0 to 59 for the time to be valid.
std::string beaconLine(int second) {
  char time[32];
  std::snprintf(time, sizeof time, "2019-01-01 10:00:%02d|", second);
  return time + hexDigits(satelliteFrame().withSequence(static_cast<std::uint16_t>(second)).bytes());
}

struct LineLengthCase {
  std::string name;
  std::size_t start;   // where the long line begins in the file
  std::size_t length;  // its characters, its line end not counted
  std::string lineEnd;
  bool tooLong;
  friend void PrintTo(const LineLengthCase& c, std::ostream* out) { *out << c.name; }
};

class LineLength : public ::testing::TestWithParam<LineLengthCase> {};

// A line of 65,536 characters is read (and found to be no frame), one more
// is too long, wherever the line stands against the reader's 1 MiB blocks.
TEST_P(LineLength, IsOneRuleWhereverTheLineFalls) {
  const LineLengthCase& c = GetParam();
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // A beacon's line, then blank lines up to where the long line begins.
  std::string content = beaconLine(1) + "\n";
  int lines = 1;
  // Each padding line is at most 999 spaces and a newline, shortened at the end so that the
  // content stops exactly at c.start, which the assertion below checks.
  while (content.size() < c.start) {
    const std::size_t room = std::min<std::size_t>(1000, c.start - content.size());
    content += std::string(room - 1, ' ') + "\n";
    ++lines;
  }
  ASSERT_EQ(content.size(), c.start);
  content += std::string(c.length, 'x') + c.lineEnd;
  // lines has counted the beacon line and each padding line, so the long line's number is the next
  // one.
  const int longLine = ++lines;
  content += beaconLine(2) + "\n";
  ASSERT_LT(c.start, kMiB + kMiB / 2);

  TempDir dir;
  writeFile(dir.file("export.txt"), content);
  const ExportReading reading = readExport(dir.file("export.txt"));
  // Both beacons must come through, the second numbered 2, so reading goes on past the long line.
  // A line of exactly 65536 x's is read and refused as no frame, and a longer one is told as too
  // long.
  ASSERT_EQ(reading.frames.size(), 2u);
  EXPECT_EQ(reading.frames[1].substr(0, 2), "2 ");
  const std::string problem = c.tooLong ? "longer than 65536 characters" : "no '|' between the time and the frame";
  EXPECT_EQ(reading.told, std::vector<std::string>{"line " + std::to_string(longLine) + ": " + problem});
}

constexpr std::size_t kBlock = std::size_t{1} << 20;

// kBlock is 1,048,576. A start of kBlock - 65537 puts the newline after a 65536-character line on
// the block's last byte, and kBlock - 65538 does the same for 65537 characters. In
// longest_cr_lf_across_the_edge the characters end at byte kBlock - 1, so the CR falls just past
// the edge and the 65537 bytes before the LF must still be accepted.
INSTANTIATE_TEST_SUITE_P(
    AroundTheBlockEdge, LineLength,
    ::testing::Values(
        LineLengthCase{"longest_inside_the_block", 2000, 65536, "\n", false},
        LineLengthCase{"too_long_inside_the_block", 2000, 65537, "\n", true},
        LineLengthCase{"longest_with_cr_lf", 2000, 65536, "\r\n", false},
        LineLengthCase{"longest_across_the_edge", kBlock - 30000, 65536, "\n", false},
        LineLengthCase{"too_long_across_the_edge", kBlock - 30000, 65537, "\n", true},
        LineLengthCase{"longest_ending_at_the_edge", kBlock - 65537, 65536, "\n", false},
        LineLengthCase{"too_long_ending_at_the_edge", kBlock - 65538, 65537, "\n", true},
        LineLengthCase{"longest_from_the_edge", kBlock, 65536, "\n", false},
        LineLengthCase{"too_long_from_the_edge", kBlock, 65537, "\n", true},
        LineLengthCase{"longest_cr_lf_across_the_edge", kBlock - 65536, 65536, "\r\n", false},
        LineLengthCase{"far_too_long_across_the_edge", kBlock - 1000, 3 * 65536, "\n", true}),
    [](const auto& info) { return info.param.name; });

// A byte-order mark, a heading and blank lines are passed over; a line that
// is not a frame is told with its number, every line counted.
TEST(NetworkExportReader, PassesOverWhatComesBeforeTheFirstFrame) {
  TempDir dir;
  const std::string path = dir.file("export.txt");
  writeFile(path, "\xEF\xBB\xBFtimestamp|frame\r\n\r\n" + beaconLine(1) + "\r\nnot a frame\r\n\r\n" + beaconLine(2) +
                      "\r\n");
  const ExportReading reading = readExport(path);
  ASSERT_EQ(reading.frames.size(), 2u);
  EXPECT_EQ(reading.told, std::vector<std::string>{"line 4: no '|' between the time and the frame"});

  // A too long frame is thrown away as a capture's is.
  writeFile(path, "timestamp|frame\n" + beaconLine(1) + std::string(2 * 4096, 'A') + "\n" + beaconLine(2) + "\n");
  EXPECT_EQ(readExport(path).told, std::vector<std::string>{"line 2: a frame longer than 4096 bytes, thrown away"});
}

}  // namespace
}  // namespace krvl2::testing
