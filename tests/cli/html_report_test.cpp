// SPDX-License-Identifier: GPL-3.0-or-later
// The HTML report read back as a program reads it: what its heading tells
// (what was read, lost, reset and out of limits, beside the CSV of the same
// captures), its limits file and its refusals, the stations of an archive,
// and the -o option that writes it. The page's values and how it looks and
// behaves are tests/report's part, in a browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "run_dump.h"
#include "strict_readers.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

struct Report {
  std::string heading;  // the <header> element
  std::string main;     // the <main> element
  std::string data;     // the data's JSON
  std::vector<std::string> sources;
  bool hasCharts = false;
};

std::string between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from = 0) {
  const auto start = text.find(open, from);
  if (start == std::string::npos) return {};
  const auto end = text.find(close, start + open.size());
  if (end == std::string::npos) return {};
  return text.substr(start + open.size(), end - start - open.size());
}

Report readReport(const std::string& html) {
  Report report;
  report.heading = between(html, "<header>", "</header>");
  report.main = between(html, "<main>", "</main>");
  report.hasCharts = html.find("<figure") != std::string::npos;
  report.data = between(html, "<script id=\"krvl2-data\" type=\"application/json\">\n", "\n</script>");
  const std::string sources = between(report.data, "\n\"sources\":", ",\n");
  if (!sources.empty()) {
    for (const JsonValue& value : readJsonArray(sources)) report.sources.push_back(value.text);
  }
  return report;
}

// Each of `parts` in `text`, in this order.
void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    const auto found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << "\nin\n" << text;
    if (found != std::string::npos) at = found + part.size();
  }
}

std::size_t column(const std::vector<std::vector<std::string>>& csv, const std::string& name) {
  return static_cast<std::size_t>(std::find(csv[0].begin(), csv[0].end(), name) - csv[0].begin());
}

TEST(HtmlReport, TellsFirstWhatWasReadLostAndResetAndEachReadingsLatestLowestAndHighest) {
  const DumpRun html = runDump({"--format", "html", "samples/pass.kss"});
  ASSERT_EQ(html.status, 0) << html.err;
  EXPECT_EQ(html.err, "");
  const Report report = readReport(html.out);
  expectInOrder(report.heading, {"2019-01-01 09:59:44 to 10:08:44 UTC",
                                 "13: 1 nominal-mode (no known layout: in the mode band only), 0 too short to decode",
                                 "<dd class=\"lost\">none within a pass</dd>", "<dd class=\"resets\">none</dd>",
                                 "<summary>1 capture: <code>samples/pass.kss</code></summary>",
                                 "<code>samples/pass.kss</code>: 13 beacons"});
  EXPECT_EQ(report.sources, std::vector<std::string>{"samples/pass.kss"});
  // What changed, counted over the CSV's rows, which are in time order.
  const auto rows = readCsv(runDump({"--format", "csv", "samples/pass.kss"}).out);
  std::string changed;
  for (const auto& [name, title] : std::vector<std::pair<std::string, std::string>>{
           {"obc_flags", "OBC flags"}, {"antenna_a", "Antenna A"}, {"antenna_b", "Antenna B"}}) {
    int changes = 0;
    std::string previous;
    for (std::size_t r = 1; r < rows.size(); ++r) {
      const std::string& value = rows[r][column(rows, name)];
      if (value.empty()) continue;
      changes += !previous.empty() && value != previous;
      previous = value;
    }
    if (changes > 0) changed += (changed.empty() ? "" : ", ") + title + (changes == 1 ? " once" : " twice");
  }
  EXPECT_EQ(changed, "OBC flags once, Antenna B once");
  EXPECT_NE(report.heading.find("<dt>Changed</dt><dd class=\"changed\"><a href=\"#status-title\">" + changed +
                                "</a>; nominal mode 1 stretch of 1 beacon</dd>"),
            std::string::npos)
      << report.heading;
  EXPECT_NE(report.data.find("{\"count\":13,"), std::string::npos);

  // Beside each chart, from the CSV: the last beacon's value, and the lowest
  // and the highest with the first beacon that had them.
  const auto csv = readCsv(runDump({"--format", "csv", "samples/pass.kss"}).out);
  const std::size_t time = column(csv, "rx_time_utc");
  for (const auto& [name, unit] : std::vector<std::pair<std::string, std::string>>{
           {"battery_v", "V"}, {"pa_temp_c", "\u00B0C"}, {"rssi_dbm", "dBm"}}) {
    const std::size_t c = column(csv, name);
    std::size_t latest = 0, lowest = 0, highest = 0;
    for (std::size_t r = 1; r < csv.size(); ++r) {
      if (csv[r][c].empty()) continue;
      const double value = std::stod(csv[r][c]);
      latest = r;
      if (lowest == 0 || value < std::stod(csv[lowest][c])) lowest = r;
      if (highest == 0 || value > std::stod(csv[highest][c])) highest = r;
    }
    const auto item = [&](const std::string& what, std::size_t r) {
      std::string at = csv[r][time].substr(0, 19);
      at[10] = ' ';
      return "<li class=\"" + what + "\">" + what + " <span class=\"value\">" + csv[r][c] + " " + unit +
             "</span> <span class=\"at\">" + at + "</span></li>";
    };
    const std::string figure = between(report.main, "data-column=\"" + name + "\"", "</figure>");
    expectInOrder(figure, {item("latest", latest), item("lowest", lowest), item("highest", highest)});
  }
}

// A capture whose beacons are drawn at different times: an 8-byte reception
// time, a text one, a text one of a day the calendar does not have and none
// (both at the on-board time), and a beacon too short for either, which
// stays in the table only.
TEST(HtmlReport, DrawsEachBeaconAtTheBestTimeItHasAndKeepsATextTimeAsItStands) {
  TempDir dir;
  const std::string path = dir.file("times.kss");
  CaptureBuilder()
      .timestamp(unixMillis(2019, 1, 1, 9, 59, 44, 123))
      .frame(satelliteFrame().withSequence(1).bytes())
      .textTimestamp("2019-01-01 10:01:02.500 UTC")
      .frame(satelliteFrame().withSequence(2).bytes())
      .textTimestamp("2019-02-31 10:00:00.000 UTC")
      .frame(satelliteFrame().withSequence(3).withObcTime(1546336900).bytes())
      .frame(satelliteFrame().withSequence(4).withObcTime(1546337000).bytes())
      .frame(satelliteFrame().withLength(19).bytes())
      .writeTo(path);
  const DumpRun run = runDump({"--format", "html", path});
  EXPECT_EQ(run.status, 1);  // the short beacon
  const Report report = readReport(run.out);
  expectInOrder(report.heading, {"2019-01-01 09:59:44 to 10:01:02 UTC",
                                 "5: 0 nominal-mode (no known layout: in the mode band only), 1 too short to decode",
                                 "2 beacons without reception time are drawn at the satellite's own time; "
                                 "1 beacon has no time at all and stands only in the table"});
  // Drawn at the reception time where it has one, at the on-board time
  // otherwise; the CSV's text of a text-form time is the logger's own.
  EXPECT_NE(report.data.find("\"rx\":[1546336784123,78377,null,null,null],"), std::string::npos) << report.data;
  EXPECT_NE(report.data.find("\"obc\":[1546336784,0,116,100,null],"), std::string::npos) << report.data;
  EXPECT_NE(report.data.find("\"exceptions\":[[1,2,\"2019-01-01 10:01:02.500 UTC\"],"
                             "[2,2,\"2019-02-31 10:00:00.000 UTC\"]]"),
            std::string::npos)
      << report.data;
}

// Three passes: beacons lost in the first, the count starting again in the
// second, the satellite restarted (its clock back in 1970) before the third;
// and a second station that heard part of the first pass again.
TEST(HtmlReport, CountsTheBeaconsLostAndTheResets) {
  TempDir dir;
  const std::uint64_t start = unixMillis(2026, 1, 2, 10, 0, 0);
  CaptureBuilder first, second;
  const auto add = [](CaptureBuilder& capture, std::uint64_t at, int sequence, std::uint32_t clock) {
    capture.timestamp(at).frame(
        satelliteFrame().withSequence(static_cast<std::uint16_t>(sequence)).withObcTime(clock).bytes());
  };
  for (int k = 0; k < 20; ++k) {
    if (k == 5 || k == 6 || k == 10) continue;
    const std::uint64_t at = start + static_cast<std::uint64_t>(k) * 30000;
    add(first, at, 100 + k, static_cast<std::uint32_t>(at / 1000));
    if (k >= 8) add(second, at + 1350, 100 + k, static_cast<std::uint32_t>(at / 1000));
  }
  const int secondPass[] = {300, 301, 302, 0, 1, 3};
  for (int k = 0; k < 6; ++k) {
    const std::uint64_t at = start + 97 * 60000 + static_cast<std::uint64_t>(k) * 30000;
    add(first, at, secondPass[k], static_cast<std::uint32_t>(at / 1000));
  }
  for (int k = 0; k < 3; ++k) add(first, start + 194 * 60000 + static_cast<std::uint64_t>(k) * 30000, k, 600 + k * 30);
  first.writeTo(dir.file("first.kss"));
  second.writeTo(dir.file("second.kss"));

  const Report report = readReport(runDump({"--format", "html", "first.kss", "second.kss"}, inDirectory(dir.path())).out);
  expectInOrder(report.heading, {"<dd class=\"lost\"><a href=\"#events\">4 beacons in 3 gaps</a></dd>",
                                 "<dd class=\"resets\"><a href=\"#events\">2</a></dd>",
                                 "<summary>2 captures</summary>"});
  EXPECT_NE(report.main.find("<h2 id=\"events-title\">Lost beacons and resets</h2>"), std::string::npos);
  // Lost before rows 5 and 8 of the first capture and before the last of
  // the second pass; resets at the new count and the restart.
  EXPECT_NE(report.data.find("\"events\":[[5,4,0,2,0,0],[8,7,0,1,0,0],[20,19,1,0,0,1],[22,21,0,1,0,0],"
                             "[23,22,1,0,1,1]]"),
            std::string::npos)
      << between(report.data, "\"events\"", "]]");
}

struct SourcesCase {
  std::string name;
  // Writes the captures into the directory and gives the tool's arguments.
  std::function<std::vector<std::string>(const TempDir&)> captures;
  int status;
  std::vector<std::string> heading;  // parts of the heading, in order
  bool charts;
  friend void PrintTo(const SourcesCase& c, std::ostream* out) { *out << c.name; }
};

class ReportSources : public ::testing::TestWithParam<SourcesCase> {};

TEST_P(ReportSources, TheHeadingSaysWhatWasReadAndNothingIsDrawnWithoutBeacons) {
  TempDir dir;
  const auto arguments = GetParam().captures(dir);
  std::vector<std::string> command = {"--format", "html"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const DumpRun run = runDump(command, inDirectory(dir.path()));
  EXPECT_EQ(run.status, GetParam().status) << run.err;
  const Report report = readReport(run.out);
  expectInOrder(report.heading, GetParam().heading);
  EXPECT_EQ(report.hasCharts, GetParam().charts);
  EXPECT_EQ(!report.data.empty(), GetParam().charts);
}

// Two beacons of the sample, then a frame whose closing FEND never came.
void writeCutCapture(const std::string& path, int beacons) {
  CaptureBuilder capture;
  for (int i = 0; i < beacons; ++i) {
    capture.timestamp(unixMillis(2019, 1, 1, 10, 0, i * 45));
    capture.frame(satelliteFrame().withSequence(static_cast<std::uint16_t>(300 + i)).bytes());
  }
  Bytes cut = satelliteFrame().bytes();
  cut.resize(30);
  capture.raw({0xC0, 0x00}).raw(cut).writeTo(path);
}

INSTANTIATE_TEST_SUITE_P(
    Captures, ReportSources,
    ::testing::Values(
        SourcesCase{"empty_file",
                    [](const TempDir& dir) {
                      CaptureBuilder().writeTo(dir.file("empty.kss"));
                      return std::vector<std::string>{"empty.kss"};
                    },
                    0,
                    {"<code>empty.kss</code>: empty file", "No beacon of KRVL2 was read, so there is nothing to draw."},
                    false},
        SourcesCase{"no_frame_of_krvl2",
                    [](const TempDir& dir) {
                      CaptureBuilder().timestamp(0).frame(otherStationFrame("DL1XYZ", "hello")).writeTo(
                          dir.file("foreign.kss"));
                      return std::vector<std::string>{"foreign.kss"};
                    },
                    0, {"<code>foreign.kss</code>: no beacon of KRVL2", "nothing to draw"}, false},
        SourcesCase{"damaged_before_any_beacon",
                    [](const TempDir& dir) {
                      writeCutCapture(dir.file("cut.kss"), 0);
                      return std::vector<std::string>{"cut.kss"};
                    },
                    1,
                    {"1 capture: <code>cut.kss</code>, 1 not read to its end",
                     "<code>cut.kss</code>: <strong>Read beyond end of file</strong>", "class=\"failures\"",
                     "<code>cut.kss</code>: Read beyond end of file</p>", "nothing to draw"},
                    false},
        SourcesCase{"damaged_after_two_beacons",
                    [](const TempDir& dir) {
                      writeCutCapture(dir.file("cut.kss"), 2);
                      return std::vector<std::string>{"cut.kss"};
                    },
                    1,
                    {"2019-01-01 10:00:00 to 10:00:45 UTC",
                     "<code>cut.kss</code>: 2 beacons, then <strong>Read beyond end of file</strong>",
                     "class=\"failures\"", "Read beyond end of file (the beacons before it are shown)"},
                    true},
        SourcesCase{"missing_beside_good",
                    [](const TempDir& dir) {
                      writeCutCapture(dir.file("cut.kss"), 1);
                      CaptureBuilder().frame(satelliteFrame().bytes()).writeTo(dir.file("good.kss"));
                      return std::vector<std::string>{"none.kss", "good.kss", "cut.kss"};
                    },
                    1,
                    {"2019-01-01 10:00:00 UTC</dd>", "2: 0 nominal-mode", "3 captures, 2 not read to their end",
                     "<code>none.kss</code>: <strong>File not found</strong>", "<code>good.kss</code>: 1 beacon</li>",
                     "<code>cut.kss</code>: 1 beacon, then <strong>Read beyond end of file</strong>",
                     "none.kss</code>: File not found</p>"},
                    true},
        // However many fail, the heading shows a few in full; the list has all.
        SourcesCase{"many_failures",
                    [](const TempDir&) {
                      return std::vector<std::string>{"a.kss", "b.kss", "c.kss", "d.kss", "e.kss"};
                    },
                    1,
                    {"5 captures, 5 not read to their end", "<code>e.kss</code>: <strong>File not found</strong>",
                     "<code>c.kss</code>: File not found</p>\n<p>and 2 more captures not read to the end"},
                    false}),
    [](const auto& info) { return info.param.name; });

// Names are the user's: whatever they hold stays text, in the heading and in
// the data, and cannot end the page's elements.
TEST(HtmlReport, KeepsAnyCaptureNameInsideItsElements) {
  TempDir dir;
  // Its slashes make it a path of three parts.
  const std::string name = "</script><script>alert(1)</script>&\"'\xff.kss";
  std::filesystem::create_directories(dir.file("</script><script>alert(1)<"));
  CaptureBuilder().timestamp(0).frame(satelliteFrame().bytes()).writeTo(dir.file(name));
  const DumpRun run = runDump({"--format", "html", name}, inDirectory(dir.path()));
  EXPECT_EQ(run.status, 0) << run.err;
  std::size_t scripts = 0;
  for (auto at = run.out.find("</script"); at != std::string::npos; at = run.out.find("</script", at + 1)) ++scripts;
  EXPECT_EQ(scripts, 3u);  // the data, the chart library, the page's script
  const Report report = readReport(run.out);
  ASSERT_EQ(report.sources.size(), 1u);
  EXPECT_EQ(report.sources[0], "</script><script>alert(1)</script>&\"'\xEF\xBF\xBD.kss");
  EXPECT_NE(report.heading.find("<code>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;&amp;&quot;&#39;"
                                "\xEF\xBF\xBD.kss</code>"),
            std::string::npos)
      << report.heading;
}

// The report keeps the beacons' values in temporary files while it reads,
// also of a capture that is followed.
TEST(HtmlReport, FailsCleanlyWithoutATemporaryDirectory) {
  TempDir dir;
  DumpEnvironment environment;
  environment.variables = {"TMPDIR=" + dir.file("none")};
  for (const std::string input : {"samples/pass.kss", "--follow"}) {
    std::vector<std::string> arguments = {"--format", "html", "-o", dir.file("out.html"), input};
    if (input == "--follow") arguments.push_back("samples/pass.kss");
    const DumpRun run = runDump(arguments, environment);
    EXPECT_EQ(run.status, 1) << input;
    EXPECT_EQ(run.err, "krvl2-dump: temporary file: No such file or directory\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // neither the output nor its new file
  }
}

// A page of charts and script is not for a terminal: there it is refused,
// while a redirection or -o gets it.
TEST(HtmlReport, IsRefusedOnATerminalWithAHintToWriteItToAFile) {
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  const std::string device = ::ptsname(terminal);
  const DumpRun run = runDump({"--format", "html", "samples/pass.kss"}, withOutputTo(device));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "krvl2-dump: the html report is a page for a browser: write it to a file with -o FILE "
            "(or redirect standard output)\n");
  ::fcntl(terminal, F_SETFL, O_NONBLOCK);
  char byte = 0;
  EXPECT_LT(::read(terminal, &byte, 1), 1) << "something reached the terminal";

  TempDir dir;
  EXPECT_EQ(runDump({"--format", "html", "-o", dir.file("pass.html"), "samples/pass.kss"}, withOutputTo(device)).status, 0);
  EXPECT_NE(fileContent(dir.file("pass.html")).find("<!DOCTYPE html>"), std::string::npos);
  EXPECT_EQ(runDump({"--format", "csv", "samples/pass.kss"}, withOutputTo(device)).status, 0);
  ::close(terminal);
  EXPECT_EQ(runDump({"--format", "html", "samples/pass.kss"}).out.rfind("<!DOCTYPE html>", 0), 0u);
}

// Limits: the heading counts the beacons outside them, as the CSV's values
// give them.
TEST(HtmlReport, CountsTheBeaconsOutsideTheLimitsAndListsTheLimits) {
  TempDir dir;
  std::ofstream(dir.file("limits.txt")) << "# a pass\nbattery_v 8.080 8.120\nrssi_dbm -80 -60\n";
  const DumpRun run = runDump({"--format", "html", "--limits", dir.file("limits.txt"), "samples/pass.kss"});
  EXPECT_EQ(run.status, 0) << run.err;
  const Report report = readReport(run.out);

  const auto csv = readCsv(runDump({"--format", "csv", "samples/pass.kss"}).out);
  const std::size_t battery = column(csv, "battery_v"), rssi = column(csv, "rssi_dbm");
  int batteryOutside = 0, rssiOutside = 0, beaconsOutside = 0;
  for (std::size_t r = 1; r < csv.size(); ++r) {
    const bool b = !csv[r][battery].empty() && (std::stod(csv[r][battery]) < 8.08 || std::stod(csv[r][battery]) > 8.12);
    const bool s = !csv[r][rssi].empty() && (std::stod(csv[r][rssi]) < -80 || std::stod(csv[r][rssi]) > -60);
    batteryOutside += b;
    rssiOutside += s;
    beaconsOutside += b || s;
  }
  ASSERT_GT(batteryOutside, 0);
  ASSERT_GT(rssiOutside, 0);
  EXPECT_NE(report.heading.find("<dt>Outside limits</dt><dd class=\"outside\"><a href=\"#limits\">" +
                                std::to_string(beaconsOutside) + " beacons</a>: battery_v " +
                                std::to_string(batteryOutside) + ", rssi_dbm " + std::to_string(rssiOutside) + "</dd>"),
            std::string::npos)
      << report.heading;
  expectInOrder(report.main, {"data-column=\"battery_v\"", "limits 8.080 to 8.120: " + std::to_string(batteryOutside),
                              "id=\"limits\"", "<code>battery_v</code> 8.080 to 8.120: " +
                                                  std::to_string(batteryOutside) + " beacons outside",
                              "<code>rssi_dbm</code> -80 to -60"});
  EXPECT_NE(report.data.find("\"limits\":{\"ranges\":[[\"8.080\",\"8.120\"],null"), std::string::npos);

  // Without the option, nothing of this.
  const Report plain = readReport(runDump({"--format", "html", "samples/pass.kss"}).out);
  for (const std::string part : {"Outside limits", "id=\"limits\"", "\"limits\"", "class=\"limit\""}) {
    EXPECT_EQ(plain.heading.find(part), std::string::npos) << part;
    EXPECT_EQ(plain.main.find(part), std::string::npos) << part;
    EXPECT_EQ(plain.data.find(part), std::string::npos) << part;
  }
}

struct LimitsRefusal {
  std::string name;
  std::string file;  // the limits file's text; empty: no file at all
  std::vector<std::string> arguments;
  std::string message;  // after "krvl2-dump: "
  friend void PrintTo(const LimitsRefusal& c, std::ostream* out) { *out << c.name; }
};

class LimitsRefused : public ::testing::TestWithParam<LimitsRefusal> {};

TEST_P(LimitsRefused, BeforeAnythingIsWritten) {
  TempDir dir;
  if (!GetParam().file.empty()) std::ofstream(dir.file("limits.txt")) << GetParam().file;
  std::vector<std::string> command = {"-o", "out", "--limits", "limits.txt"};
  command.insert(command.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  command.push_back(sourceDirectory() + "/samples/pass.kss");
  const DumpRun run = runDump(command, inDirectory(dir.path()));
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "krvl2-dump: " + GetParam().message + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
}

INSTANTIATE_TEST_SUITE_P(
    Files, LimitsRefused,
    ::testing::Values(
        LimitsRefusal{"a_bad_line", "battery_v 7.9 8.3\n\nbus_v 8,0 8,4\n", {"--format", "html"},
                      "limits.txt: line 3: '8,0' is not a number such as 8.3 or -20"},
        LimitsRefusal{"no_file", "", {"--format", "html"}, "limits.txt: File not found"},
        LimitsRefusal{"another_format", "battery_v 7.9 8.3\n", {"--format", "csv"},
                      "--limits goes with --format html (try 'krvl2-dump --help')"}),
    [](const auto& info) { return info.param.name; });

// An archive's report tells which stations heard the beacons: the three
// samples are one pass heard by three stations.
TEST(HtmlReport, OfAnArchiveTellsWhichStationsHeardEachBeacon) {
  TempDir dir;
  const std::string db = dir.file("archive.db");
  ASSERT_EQ(runDump({"--db", db, "--quiet", "samples/pass.kss", "samples/second-station.kss",
                     "samples/network-export.txt"})
                .status,
            0);
  const DumpRun run = runDump({"--db", db, "--format", "html"});
  EXPECT_EQ(run.status, 0) << run.err;
  const Report report = readReport(run.out);
  expectInOrder(report.heading, {"<dt>Heard by</dt>", "3 stations (the beacons each heard, and heard first)",
                                 "<code>samples/pass.kss</code>: heard 13, first 13",
                                 "<code>samples/second-station.kss</code>: heard 11, first 3",
                                 "<code>samples/network-export.txt</code>: heard 8, first 2"});
  EXPECT_NE(report.main.find("<h2 id=\"stations-title\">Stations</h2>"), std::string::npos);
  // 2019-01-01 is day 17897: the beacons each station heard on it.
  EXPECT_NE(report.data.find("\"days\":[[17897,[0,13,1,11,2,8]]]"), std::string::npos) << report.data;
  // A report of captures has no stations.
  EXPECT_EQ(readReport(runDump({"--format", "html", "samples/pass.kss"}).out).main.find("Stations"), std::string::npos);
}

TEST(OutputOption, WritesWhatStandardOutputWouldGet) {
  TempDir dir;
  for (const std::string format : {"csv", "html"}) {
    const std::string file = dir.file("out." + format);
    const DumpRun run = runDump({"--format", format, "-o", file, "samples/pass.kss"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(fileContent(file), runDump({"--format", format, "samples/pass.kss"}).out) << format;
  }
}

// A device or a FIFO cannot be replaced by a file without being destroyed:
// the output is written into it, and it stays what it was.
TEST(OutputOption, WritesIntoADeviceOrAFifoAndLeavesItInPlace) {
  const auto isCharacterDevice = [](const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
  };
  ASSERT_TRUE(isCharacterDevice("/dev/full"));
  DumpRun run = runDump({"--format", "csv", "-o", "/dev/full", "samples/pass.kss"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: /dev/full: No space left on device\n");
  EXPECT_TRUE(isCharacterDevice("/dev/full"));
  run = runDump({"--format", "csv", "-o", "/dev/null", "samples/pass.kss"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(isCharacterDevice("/dev/null"));

  TempDir dir;
  const std::string fifo = dir.file("rows");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] {
    std::ifstream in(fifo, std::ios::binary);
    received.assign(std::istreambuf_iterator<char>(in), {});
  });
  run = runDump({"--format", "csv", "-o", fifo, "samples/pass.kss"});
  reader.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(received, runDump({"--format", "csv", "samples/pass.kss"}).out);
  struct stat info {};
  EXPECT_TRUE(::lstat(fifo.c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
  // And no new file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(OutputOption, RefusesAFileItCannotMakeOrThatIsACapture) {
  TempDir dir;
  DumpRun run = runDump({"--format", "html", "-o", dir.file("none/out.html"), "samples/pass.kss"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + dir.file("none/out.html") + ": Folder not found\n");
  EXPECT_EQ(run.out, "");

  const std::string capture = dir.file("pass.kss");
  const std::string sample = fileContent(sourceDirectory() + "/samples/pass.kss");
  CaptureBuilder().raw(Bytes(sample.begin(), sample.end())).writeTo(capture);
  run = runDump({"--output=" + capture, "--format", "html", "samples/pass.kss", capture});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "krvl2-dump: the output " + capture + " is the capture " + capture + "; choose another file\n");
  EXPECT_EQ(fileContent(capture), sample);
}

}  // namespace
}  // namespace krvl2::testing
