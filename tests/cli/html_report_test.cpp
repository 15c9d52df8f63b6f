// SPDX-License-Identifier: GPL-3.0-or-later
// The HTML report read back as a program reads it: the page's data beside the
// CSV of the same captures, its table beside the table format, its heading for
// captures that hold little or nothing, and the -o option that writes it.
// How the page looks and behaves in a browser is tests/report's part.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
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
  std::vector<std::string> columns;
  std::vector<std::string> sources;
  std::vector<std::map<std::string, JsonValue>> rows;
  std::string table;  // the text of the <pre> blocks, entities undone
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

std::vector<std::string> stringsOf(const std::string& jsonArray) {
  std::vector<std::string> strings;
  for (const JsonValue& value : readJsonArray(jsonArray)) strings.push_back(value.text);
  return strings;
}

// Reads the page as krvl2-dump writes it: the data one row a line.
Report readReport(const std::string& html) {
  Report report;
  report.heading = between(html, "<header>", "</header>");
  report.hasCharts = html.find("<figure") != std::string::npos;
  const std::string data = between(html, "<script id=\"krvl2-data\" type=\"application/json\">\n", "\n</script>");
  if (!data.empty()) {
    const auto lines = linesOf(data);
    EXPECT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("{\"columns\":", 0), 0u);
    EXPECT_EQ(lines[1].rfind("\"sources\":", 0), 0u);
    EXPECT_EQ(lines[2], "\"rows\":[");
    EXPECT_EQ(lines.back(), "]}");
    report.columns = stringsOf(lines[0].substr(11, lines[0].size() - 12));
    report.sources = stringsOf(lines[1].substr(10, lines[1].size() - 11));
    for (std::size_t l = 3; l + 1 < lines.size(); ++l) {
      std::string line = lines[l];
      if (line.back() == ',') line.pop_back();
      const auto values = readJsonArray(line);
      EXPECT_EQ(values.size(), report.columns.size()) << line;
      std::map<std::string, JsonValue> row;
      for (std::size_t c = 0; c < values.size() && c < report.columns.size(); ++c) row[report.columns[c]] = values[c];
      report.rows.push_back(row);
    }
  }
  for (std::size_t at = html.find("<pre"); at != std::string::npos; at = html.find("<pre", at + 1)) {
    const auto start = html.find('>', at) + 1;
    std::string block = html.substr(start, html.find("</pre>", start) - start);
    for (const auto& [entity, character] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
      for (auto p = block.find(entity); p != std::string::npos; p = block.find(entity, p + 1)) {
        block.replace(p, std::string(entity).size(), character);
      }
    }
    report.table += block;
  }
  return report;
}

std::string fieldText(const JsonValue& value) { return value.kind == JsonValue::Kind::Null ? "" : value.text; }

TEST(HtmlReport, HoldsTheValuesOfTheCsvAndTheTableOfTheTableFormat) {
  const DumpRun html = runDump({"--format", "html", "samples/pass.kss"});
  ASSERT_EQ(html.status, 0) << html.err;
  EXPECT_EQ(html.err, "");
  const Report report = readReport(html.out);

  const auto csv = readCsv(runDump({"--format", "csv", "samples/pass.kss"}).out);
  ASSERT_EQ(report.rows.size() + 1, csv.size());
  for (std::size_t r = 0; r < report.rows.size(); ++r) {
    const auto& row = report.rows[r];
    for (std::size_t c = 0; c < csv[0].size(); ++c) {
      const std::string& name = csv[0][c];
      if (name == "hex") continue;
      if (name == "capture") {
        EXPECT_EQ(report.sources.at(std::stoul(row.at("capture").text)), csv[r + 1][c]);
        continue;
      }
      ASSERT_TRUE(row.count(name)) << name;
      EXPECT_EQ(fieldText(row.at(name)), csv[r + 1][c]) << "beacon " << r + 1 << ", " << name;
    }
    // Drawn at the reception time, which every beacon of the sample has.
    EXPECT_EQ(row.at("time_from").text, "rx");
  }
  EXPECT_EQ(report.rows[0].at("time_ms").text, std::to_string(unixMillis(2019, 1, 1, 9, 59, 44, 123)));
  EXPECT_EQ(report.rows[0].at("battery_v").kind, JsonValue::Kind::Number);
  EXPECT_EQ(report.rows[0].at("obc_flags").kind, JsonValue::Kind::String);

  EXPECT_EQ(report.table, runDump({"samples/pass.kss"}).out);
  EXPECT_NE(report.heading.find("<code>samples/pass.kss</code>: 13 beacons"), std::string::npos);
  EXPECT_NE(report.heading.find("2019-01-01 09:59:44 to 10:08:44 UTC"), std::string::npos);
  EXPECT_NE(report.heading.find("13: 1 nominal-mode (no known layout, not drawn), 0 too short to decode"),
            std::string::npos);
}

// A capture whose beacons are drawn at different times: an 8-byte reception
// time, a text one, a text one of a day the calendar does not have and none
// (both at the on-board time), and a beacon too short for either, which
// stays in the table only.
TEST(HtmlReport, DrawsEachBeaconAtTheBestTimeItHas) {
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
  ASSERT_EQ(report.rows.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> drawnAt = {
      {std::to_string(unixMillis(2019, 1, 1, 9, 59, 44, 123)), "rx"},
      {std::to_string(unixMillis(2019, 1, 1, 10, 1, 2, 500)), "rx"},
      {"1546336900000", "obc"},
      {"1546337000000", "obc"},
      {"", ""},
  };
  for (std::size_t r = 0; r < drawnAt.size(); ++r) {
    EXPECT_EQ(fieldText(report.rows[r].at("time_ms")), drawnAt[r].first) << "beacon " << r + 1;
    EXPECT_EQ(fieldText(report.rows[r].at("time_from")), drawnAt[r].second) << "beacon " << r + 1;
  }
  EXPECT_EQ(report.rows[1].at("rx_time_utc").text, "2019-01-01 10:01:02.500 UTC");
  for (const std::string text :
       {"5: 0 nominal-mode (no known layout, not drawn), 1 too short to decode",
        "2019-01-01 09:59:44 to 10:01:02 UTC",
        "2 beacons without reception time are drawn at the satellite's own time; "
        "1 beacon has no time at all and stands only in the table"}) {
    EXPECT_NE(report.heading.find(text), std::string::npos) << text << "\nin\n" << report.heading;
  }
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
  std::size_t at = 0;
  for (const std::string& part : GetParam().heading) {
    const auto found = report.heading.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << "\nin\n" << report.heading;
    if (found != std::string::npos) at = found + part.size();
  }
  EXPECT_EQ(report.hasCharts, GetParam().charts);
  EXPECT_EQ(!report.rows.empty(), GetParam().charts);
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
                    {"<code>cut.kss</code>: <strong>Read beyond end of file</strong>", "class=\"failures\"",
                     "<code>cut.kss</code>: Read beyond end of file</p>", "nothing to draw"},
                    false},
        SourcesCase{"damaged_after_two_beacons",
                    [](const TempDir& dir) {
                      writeCutCapture(dir.file("cut.kss"), 2);
                      return std::vector<std::string>{"cut.kss"};
                    },
                    1,
                    {"<code>cut.kss</code>: 2 beacons, then <strong>Read beyond end of file</strong>",
                     "2019-01-01 10:00:00 to 10:00:45 UTC", "class=\"failures\"",
                     "Read beyond end of file (the beacons before it are shown)"},
                    true},
        SourcesCase{"missing_beside_good",
                    [](const TempDir& dir) {
                      writeCutCapture(dir.file("cut.kss"), 1);
                      CaptureBuilder().frame(satelliteFrame().bytes()).writeTo(dir.file("good.kss"));
                      return std::vector<std::string>{"none.kss", "good.kss", "cut.kss"};
                    },
                    1,
                    {"<code>none.kss</code>: <strong>File not found</strong>", "<code>good.kss</code>: 1 beacon</li>",
                     "<code>cut.kss</code>: 1 beacon, then <strong>Read beyond end of file</strong>",
                     "2019-01-01 10:00:00 UTC</dd>", "2: 0 nominal-mode", "none.kss</code>: File not found</p>"},
                    true}),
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
  EXPECT_EQ(report.rows.size(), 1u);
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
