// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump on the sample capture in every format, on damaged and missing
// captures, and on command lines it must refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "run_dump.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

// Options that fix the date pattern, the time pattern and the decimal point, so that an output
// made with them does not depend on the locale it runs in.
const std::vector<std::string> kIsoDates = {"--date-format", "yyyy-MM-dd", "--time-format", "HH:mm:ss",
                                            "--decimal-separator", "."};

// Takes the first list by value and appends the second to that copy. The tests use it to put the
// capture's path after a case's options.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One run of the dump on the sample capture. Its name becomes the test's name and is printed on
// failure. Its arguments come before the capture path, and its expected file holds the whole
// output. The locale is C.UTF-8 unless a case names another.
struct SampleCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string expected;
  std::string locale = "C.UTF-8";
  friend void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.name; }
};

class SampleOutput : public ::testing::TestWithParam<SampleCase> {};

// The expected files were made by these very command lines and read line by
// line against the layout of each format; the locale is pinned by the
// options, so that they hold on any machine.
TEST_P(SampleOutput, MatchesTheCheckedInOutput) {
  const SampleCase& c = GetParam();
  // The sample's path is appended last, so every case's options come before the capture they act
  // on.
  const DumpRun run = runDump(join(c.arguments, {"samples/pass.kss"}), inLocale(c.locale));
  // A passing run must write nothing on standard error, exit with 0 and print the expected file
  // byte for byte.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expectedOutput(c.expected));
}

// The lambda turns each case's name into its test name, so the names may hold only letters, digits
// and underscores. The two German-locale cases expect the same files as plain csv and json, which
// checks that these two formats do not vary with the locale.
INSTANTIATE_TEST_SUITE_P(
    Formats, SampleOutput,
    ::testing::Values(SampleCase{"table", kIsoDates, "pass.table.txt"},
                      // Each capture's lines as the window shows them; the decimal comma
                      // reaches only the currents, as in the window.
                      SampleCase{"panel",
                                 {"--format", "panel", "--date-format", "dd.MM.yyyy", "--time-format", "HH:mm:ss",
                                  "--decimal-separator", ","},
                                 "pass.panel.txt"},
                      SampleCase{"csv", {"--format", "csv"}, "pass.csv"},
                      SampleCase{"json", {"--format=json"}, "pass.jsonl"},
                      // The exact outputs owe nothing to the user's settings.
                      SampleCase{"csv_under_a_german_locale", {"--format", "csv"}, "pass.csv", "de_DE.UTF-8"},
                      SampleCase{"json_under_a_german_locale", {"--format", "json"}, "pass.jsonl", "de_DE.UTF-8"}),
    [](const auto& info) { return info.param.name; });

TEST(UserLocale, GivesDatesAndDecimalsUnlessTheOptionsOverrideThem) {
  // With no pattern options the German locale chooses both the date form and the decimal
  // separator. So the sample's date line shows "01.01.19" and a current reads "8,123".
  const DumpRun german = runDump({"samples/pass.kss"}, inLocale("de_DE.UTF-8"));
  EXPECT_EQ(german.status, 0);
  EXPECT_NE(german.out.find("-- 01.01.19\n"), std::string::npos) << german.out;
  EXPECT_NE(german.out.find(" 8,123 "), std::string::npos) << german.out;

  // A "/" in a pattern given on the command line is a "/", not the German
  // date separator.
  const DumpRun overridden = runDump({"--date-format", "d/M/yyyy", "samples/pass.kss"}, inLocale("de_DE.UTF-8"));
  EXPECT_EQ(overridden.status, 0);
  EXPECT_NE(overridden.out.find("-- 1/1/2019\n"), std::string::npos) << overridden.out;
  // Only the date pattern was overridden, so the decimal comma still comes from the locale.
  EXPECT_NE(overridden.out.find(" 8,123 "), std::string::npos) << overridden.out;
}

// The sample's first three beacons, then a frame whose closing FEND never came.
std::string damagedCapture(const TempDir& dir) {
  // Three frames are stamped i*45 seconds after 10:00:00, which gives 10:00:00, 10:00:45 and
  // 10:01:30. They carry sequence numbers 300 to 302, and these are the values the damage cases
  // expect for frame 3.
  CaptureBuilder capture;
  for (int i = 0; i < 3; ++i) {
    capture.timestamp(unixMillis(2019, 1, 1, 10, 0, i * 45));
    capture.frame(satelliteFrame().withSequence(static_cast<std::uint16_t>(300 + i)).bytes());
  }
  // Frame 303 is cut to 30 bytes and written after a raw FEND and command byte with no closing
  // FEND. The reader therefore runs out of file inside it.
  Bytes cut = satelliteFrame().withSequence(303).bytes();
  cut.resize(30);
  capture.raw({0xC0, 0x00}).raw(cut);
  const std::string path = dir.file("damaged.kss");
  capture.writeTo(path);
  return path;
}

struct DamageCase {
  std::string format;
  // Each line must appear somewhere in the output. Together they show that the frames before the
  // cut were still printed.
  std::vector<std::string> expectedLines;  // lines of the output that show the frames read
  friend void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.format; }
};

class DamagedCapture : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedCapture, PrintsTheFramesBeforeTheDamageAndFails) {
  TempDir dir;
  const std::string path = damagedCapture(dir);
  // The capture path is given last, after the format option.
  const DumpRun run = runDump({"--format", GetParam().format, path});
  // Damage is a failure: the run exits with 1 and names the capture and the reader's message on
  // standard error. The frames read so far are still printed.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + path + ": Read beyond end of file\n");
  for (const std::string& line : GetParam().expectedLines) {
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin\n" << run.out;
  }
  // The cut frame must never be printed as a fourth frame. These two checks look for it in the csv
  // and json forms.
  EXPECT_EQ(run.out.find(",4,"), std::string::npos);
  EXPECT_EQ(run.out.find("\"frame\":4"), std::string::npos);
}

// In every format the output stops at frame 3, stamped 10:01:30. The panel counts only the 3 whole
// frames and shows the last of them, sequence 302.
INSTANTIATE_TEST_SUITE_P(
    Formats, DamagedCapture,
    ::testing::Values(DamageCase{"table", {"\n  3  10:01:30"}},
                      DamageCase{"csv", {",3,2019-01-01T10:01:30.000Z,"}},
                      DamageCase{"json", {"\"frame\":3,"}},
                      DamageCase{"panel", {" This file contains  3  frames\n", "frame 3 of 3\n", "Sequence number: 302\n"}}),
    [](const auto& info) { return info.param.format; });

// A logger that writes its 8-byte time stamps KISS-escaped: every format
// shows the reception time.
TEST(EscapedTimeStamps, GiveTheReceptionTimeInEveryFormat) {
  TempDir dir;
  const std::string path = dir.file("escaped.kss");
  // Between the command byte 09 and the closing FEND, the eleven bytes unescape to eight. DB DD
  // becomes DB and DB DC becomes C0, so the stamp's bytes are 00 00 01 97 DB C0 08 C3. A satellite
  // frame follows, so there is one beacon whose reception time comes from this stamp.
  CaptureBuilder()
      .raw({0xC0, 0x09, 0x00, 0x00, 0x01, 0x97, 0xDB, 0xDD, 0xDB, 0xDC, 0x08, 0xC3, 0xC0})
      .frame(satelliteFrame().bytes())
      .writeTo(path);
  const struct {
    std::string format;
    std::string shows;
  } cases[] = {{"csv", ",2025-07-05T18:01:24.931Z,"},
               {"json", "\"rx_time_utc\":\"2025-07-05T18:01:24.931Z\""},
               {"table", "\n  1  18:01:24 "},
               {"panel", " RX date: 05.07.2025 18:01:24 UTC\n"}};
  for (const auto& c : cases) {
    // All four formats get the same date and time patterns. The panel's "05.07.2025" comes from
    // dd.MM.yyyy, and csv and json print their ISO form regardless.
    const DumpRun run = runDump({"--format", c.format, "--date-format", "dd.MM.yyyy", "--time-format", "HH:mm:ss", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.shows), std::string::npos) << c.format << ":\n" << run.out;
  }
}

// Each named by its cause (a directory was "File access denied", a missing
// folder "Invalid filename", as the window words them).
TEST(MissingCapture, IsReportedAndTheOtherCapturesAreStillPrinted) {
  // Each case names a capture that cannot be opened: a missing file, a missing folder, and a
  // directory.
  const struct {
    std::string capture;
    std::string message;
  } cases[] = {
      {"samples/none.kss", "File not found"},
      {"samples/none/pass.kss", "Folder not found"},
      {"samples", "Is a directory"},
  };
  for (const auto& c : cases) {
    // The bad capture comes first and the sample after it. A failed capture must not stop the
    // captures that follow.
    const DumpRun run = runDump({"--format", "csv", c.capture, "samples/pass.kss"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "krvl2-dump: " + c.capture + ": " + c.message + "\n");
    // The csv uses CRLF line ends, and the output still holds 14 such lines. This shows that the
    // sample was printed in full after the error.
    EXPECT_EQ(linesOf(run.out, "\r\n").size(), 14u);
  }
}

TEST(EmptyAndForeignCaptures, AreNoFailures) {
  TempDir dir;
  const std::string empty = dir.file("empty.kss");
  // A capture file with no bytes at all.
  CaptureBuilder().writeTo(empty);
  const std::string foreign = dir.file("foreign.kss");
  // A stamp and one frame from another station, so the capture has a record but no KRVL2 frame.
  CaptureBuilder().timestamp(0).frame(otherStationFrame("DL1XYZ", "hello")).writeTo(foreign);

  // The window's summary line, and nothing else.
  DumpRun run = runDump({"--format", "panel", empty});
  // Neither capture is a failure: each run exits with 0 and prints only the panel's one-line
  // verdict.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, empty + "   is not a valid file !\n");
  run = runDump({"--format", "panel", foreign});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "  This KSS file is not from KRVL2 !  \n");

  run = runDump({"--format", "csv", empty, foreign});
  EXPECT_EQ(run.status, 0);
  // The csv run over both captures prints a single line in all and no error.
  EXPECT_EQ(linesOf(run.out, "\r\n").size(), 1u);
  EXPECT_EQ(run.err, "");

  run = runDump({empty, foreign});
  EXPECT_EQ(run.status, 0);
  // The default table format prints each capture's path and then a note in parentheses saying why
  // it has no frames.
  EXPECT_EQ(run.out, empty + "\n  (empty file)\n\n" + foreign + "\n  (no frame of KRVL2)\n");
}

struct UsageCase {
  std::string name;
  std::vector<std::string> arguments;
  std::string message;
  friend void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }
};

class WrongCommandLine : public ::testing::TestWithParam<UsageCase> {};

TEST_P(WrongCommandLine, IsRefusedWithAOneLineHint) {
  // Every wrong command line exits with 2 and prints nothing on standard output. It writes exactly
  // one line on standard error, ending with the hint to run --help.
  const DumpRun run = runDump(GetParam().arguments);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "krvl2-dump: " + GetParam().message + " (try 'krvl2-dump --help')\n");
}

// The cases cover a missing or empty value ("--date-format=" counts as none), values out of range
// such as port 65536, and options that exclude or need one another. They also cover options given
// after the capture, and pattern letters that no date or time pattern knows.
INSTANTIATE_TEST_SUITE_P(
    Options, WrongCommandLine,
    ::testing::Values(UsageCase{"nothing", {}, "no capture given"},
                      UsageCase{"no_capture", {"--format", "csv"}, "no capture given"},
                      UsageCase{"unknown_format", {"--format", "xml", "samples/pass.kss"},
                                "unknown format 'xml', choose table, csv, json, panel or html"},
                      UsageCase{"format_without_value", {"samples/pass.kss", "--format"}, "--format needs a value"},
                      UsageCase{"unknown_option", {"--colour", "samples/pass.kss"}, "unknown option '--colour'"},
                      UsageCase{"unknown_short_option", {"-x", "samples/pass.kss"}, "unknown option '-x'"},
                      UsageCase{"separator_of_two_characters", {"--decimal-separator", "ab", "samples/pass.kss"},
                                "--decimal-separator takes one character, not 'ab'"},
                      UsageCase{"empty_pattern", {"--date-format=", "samples/pass.kss"},
                                "--date-format needs a value"},
                      UsageCase{"port_missing", {"--kiss-tcp", "localhost"},
                                "--kiss-tcp takes HOST:PORT, not 'localhost'"},
                      UsageCase{"port_out_of_range", {"--kiss-tcp", "localhost:65536"},
                                "--kiss-tcp takes HOST:PORT, not 'localhost:65536'"},
                      UsageCase{"two_live_inputs", {"--kiss-tcp", "localhost:8001", "--kiss-device", "/dev/ttyS0"},
                                "choose one of --kiss-tcp, --kiss-device and --follow"},
                      UsageCase{"capture_with_live_input", {"--kiss-tcp", "localhost:8001", "pass.kss"},
                                "no capture goes with --kiss-tcp"},
                      UsageCase{"record_without_live_input", {"--record", "x.kss", "pass.kss"},
                                "--record goes with --kiss-tcp or --kiss-device"},
                      UsageCase{"baud_without_device", {"--kiss-tcp", "localhost:8001", "--baud", "9600"},
                                "--baud goes with --kiss-device"},
                      UsageCase{"no_serial_speed", {"--kiss-device", "/dev/ttyS0", "--baud", "1000"},
                                "--baud 1000 is not a serial line speed"},
                      UsageCase{"follow_two_captures", {"--follow", "a.kss", "b.kss"}, "--follow takes one capture"},
                      UsageCase{"hex_out_while_following", {"--follow", "--hex-out", ".", "a.kss"},
                                "--hex-out is for captures read to their end"},
                      // Nothing is made of an archive named on a wrong command line.
                      UsageCase{"archive_without_name", {"samples/pass.kss", "--db"}, "--db needs a value"},
                      UsageCase{"span_of_captures", {"--since", "2019-01-01", "samples/pass.kss"},
                                "--since and --until choose among the beacons of an archive: give --db FILE and no "
                                "capture"},
                      UsageCase{"span_while_importing", {"--db", "none.db", "--until", "2019-01-01", "samples/pass.kss"},
                                "--since and --until choose among the beacons of an archive: give --db FILE and no "
                                "capture"},
                      UsageCase{"time_not_in_utc", {"--db", "none.db", "--since", "2019-01-01T10:00:00+01:00"},
                                "--since takes a UTC time such as 2019-01-01T10:00:00Z, not '2019-01-01T10:00:00+01:00'"},
                      UsageCase{"span_backwards", {"--db", "none.db", "--since", "2019-01-02", "--until", "2019-01-01"},
                                "--until must be later than --since"},
                      UsageCase{"export_of_an_archive", {"--db", "none.db", "--hex-out", "."},
                                "--hex-out writes the export of captures: give captures"},
                      UsageCase{"span_of_live_reception",
                                {"--kiss-tcp", "localhost:8001", "--db", "none.db", "--since", "2019-01-01"},
                                "--since and --until choose among the beacons of an archive: give --db FILE and no "
                                "capture"},
                      // Forwarding: nothing is sent, nor an archive made, on a wrong command line.
                      UsageCase{"forward_without_archive",
                                {"--kiss-tcp", "h:1", "--forward", "http://127.0.0.1/s", "--norad-id", "1",
                                 "--callsign", "N0CALL"},
                                "--forward needs --db FILE: the archive keeps what waits to be forwarded"},
                      UsageCase{"forward_without_norad_id",
                                {"--kiss-tcp", "h:1", "--db", "none.db", "--forward", "http://127.0.0.1/s",
                                 "--callsign", "N0CALL"},
                                "--forward needs --norad-id N, the satellite's catalogue number"},
                      UsageCase{"forward_without_callsign",
                                {"--kiss-tcp", "h:1", "--db", "none.db", "--forward", "http://127.0.0.1/s",
                                 "--norad-id", "1"},
                                "--forward needs --callsign CALL, the station's callsign"},
                      UsageCase{"forward_of_an_archive",
                                {"--db", "none.db", "--forward", "http://127.0.0.1/s", "--norad-id", "1",
                                 "--callsign", "N0CALL"},
                                "--forward sends what is received: give captures or a live input"},
                      UsageCase{"station_without_forward", {"--kiss-tcp", "h:1", "--norad-id", "1"},
                                "--norad-id, --callsign and --location go with --forward"},
                      UsageCase{"forward_to_no_server", {"--forward", "127.0.0.1:80/s", "samples/pass.kss"},
                                "--forward takes the address of a server, http:// or https://, not '127.0.0.1:80/s'"},
                      UsageCase{"norad_id_not_a_number", {"--norad-id", "ISS", "samples/pass.kss"},
                                "--norad-id takes the satellite's catalogue number, not 'ISS'"},
                      UsageCase{"callsign_with_a_blank", {"--callsign", "DL0 ABC", "samples/pass.kss"},
                                "--callsign takes the station's callsign (letters, digits, - and /), not 'DL0 ABC'"},
                      UsageCase{"location_out_of_range", {"--location", "49.7,181", "samples/pass.kss"},
                                "--location takes LAT,LON in decimal degrees, north and east positive "
                                "(49.73145,8.95564), not '49.7,181'"},
                      // Printed as they stand, unknown letters would give dates like "x19z".
                      UsageCase{"unknown_date_letters", {"--date-format", "xyz", "samples/pass.kss"},
                                "--date-format 'xyz' has the letter 'x', which is no part of a pattern (put text in "
                                "quotes)"},
                      UsageCase{"lone_p_in_time", {"--time-format=HH:mm P", "samples/pass.kss"},
                                "--time-format 'HH:mm P' has the letter 'P', which is no part of a pattern (put text "
                                "in quotes)"}),
    [](const auto& info) { return info.param.name; });

TEST(CommandLine, PatternsTakeTheirLettersAndQuotedText) {
  // Quoted text in a pattern is printed as it stands. In the time pattern the dot between h and mm
  // is literal, and ap gives the lowercase am/pm marker.
  const DumpRun run = runDump({"--date-format", "'day' d 'of' M yyyy", "--time-format", "h.mm ap", "samples/pass.kss"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("-- day 1 of 1 2019\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 9.59 am "), std::string::npos) << run.out;
}

TEST(Table, KeepsItsColumnsPastFrame999) {
  TempDir dir;
  CaptureBuilder capture;
  // 1002 frames, so the frame numbers grow from three digits to four at frame 1000.
  for (int i = 0; i < 1002; ++i) {
    capture.timestamp(unixMillis(2019, 1, 1, 10, 0, 0))
        .frame(satelliteFrame().withSequence(static_cast<std::uint16_t>(1000 + i)).bytes());
  }
  capture.writeTo(dir.file("long.kss"));
  const DumpRun run = runDump({"--time-format", "HH:mm:ss", dir.file("long.kss")});
  EXPECT_EQ(run.status, 0) << run.err;
  // Below the path and the date line, the header's lines and every row end
  // at the last column's right edge.
  auto lines = linesOf(run.out);
  ASSERT_EQ(lines.size(), 1 + 2 + 1 + 1002u);
  lines.erase(lines.begin() + 3);
  lines.erase(lines.begin());
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), which is one per
  // character. Lines drawn with multi-byte characters then compare by their shown width.
  const auto width = [](const std::string& line) {
    return std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  };
  for (const std::string& line : lines) ASSERT_EQ(width(line), width(lines.front())) << line;
  // After the two header lines, index 2 + 1000 is the 1001st row. Its number fills the widened
  // column, so the row starts "1001" with no padding.
  EXPECT_EQ(lines[2 + 1000].rfind("1001  10:00:00", 0), 0u) << lines[2 + 1000];

  // A stream's size is not known beforehand: its column widens at frame
  // 1000, under the header printed again, and the rows line up with it.
  DumpEnvironment throughPipe;
  // Read through a pipe with the path "-", the frame count is not known when the table starts.
  throughPipe.inputThroughPipe = capture.bytes();
  const DumpRun streamed = runDump({"--time-format", "HH:mm:ss", "-"}, throughPipe);
  EXPECT_EQ(streamed.status, 0) << streamed.err;
  lines = linesOf(streamed.out);
  // Frames 1 to 999 come under the first header. Then follow two header lines printed again and
  // the last three rows, 1000 to 1002.
  ASSERT_EQ(lines.size(), 1 + 2 + 1 + 999 + 2 + 3u);
  // The repeated header is one character wider than the first. Its text without the first
  // character equals the first header's first line.
  EXPECT_EQ(lines[1], lines[4 + 999].substr(1)) << "the header again, one wider";
  for (std::size_t i = 4; i < 4 + 999; ++i) ASSERT_EQ(width(lines[i]), width(lines[1])) << lines[i];
  for (std::size_t i = 4 + 999; i < lines.size(); ++i) ASSERT_EQ(width(lines[i]), width(lines[4 + 999])) << lines[i];
  // Index 4 + 999 + 2 is the first row after the repeated header, frame 1000.
  EXPECT_EQ(lines[4 + 999 + 2].rfind("1000  10:00:00", 0), 0u) << lines[4 + 999 + 2];
}

TEST(CommandLine, OptionsMayFollowCapturesAndDoubleDashEndsTheOptions) {
  TempDir dir;
  // A capture whose file name reads like an option. Only the "--" before it makes it a capture.
  CaptureBuilder().frame(satelliteFrame().bytes()).writeTo(dir.file("--format"));
  CaptureBuilder().frame(satelliteFrame().bytes()).writeTo(dir.file("a.kss"));
  // The runner works in the temp directory, so both relative names resolve there. "--format json"
  // after a.kss still applies, and the "--format" after "--" is read as a file name.
  const DumpRun run = runDump({"a.kss", "--format", "json", "--", "--format"}, inDirectory(dir.path()));
  EXPECT_EQ(run.status, 0) << run.err;
  const auto lines = linesOf(run.out);
  // One json line per capture, the second for the file named "--format".
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[1].rfind("{\"capture\":\"--format\",", 0), 0u) << lines[1];
}

TEST(CommandLine, HelpAndVersion) {
  DumpRun run = runDump({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("Usage: krvl2-dump [OPTIONS] CAPTURE...\n", 0), 0u);
  run = runDump({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("krvl2-dump ", 0), 0u);
}

TEST(Output, AFullDiskIsAFailure) {
  // Writes to /dev/full fail with "No space left on device". A lost output must make the run exit
  // with 1 and say so on standard error.
  const DumpRun run = runDump({"--format", "csv", "samples/pass.kss"}, withOutputTo("/dev/full"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: standard output: No space left on device\n");
}

}  // namespace
}  // namespace krvl2::testing
