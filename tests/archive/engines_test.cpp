// SPDX-License-Identifier: GPL-3.0-or-later
// The same archive on both engines: krvl2-dump --db with an SQLite file and
// with a PostgreSQL database of the tests' own server, each case run on both,
// the tables read with the engine's own library as a dashboard reads them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "archive_cases.h"
#include "run_dump.h"
#include "sids_server.h"
#include "strict_readers.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"
#include "test_archive.h"

namespace krvl2::testing {
namespace {

// Millisecond count for 2019-01-01 10:00:00 UTC; every pass below is timed from it.
const std::uint64_t kTen = unixMillis(2019, 1, 1, 10, 0, 0);
constexpr std::uint64_t kMinute = 60000;

// Takes int so loops can count with int. The cast keeps the low 16 bits, which is enough for
// sequences up to 60.
Bytes beacon(int sequence) { return satelliteFrame().withSequence(static_cast<std::uint16_t>(sequence)).bytes(); }

// "wb" truncates, so each call replaces the whole file. The grown-capture tests use this to
// rewrite one path first with a part, then with the whole.
void writeBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Imports quietly into the archive's location for its engine, with the captures appended after the
// options in the given order.
DumpRun importInto(const TestArchive& archive, const std::vector<std::string>& captures) {
  std::vector<std::string> arguments = {"--db", archive.location(), "--quiet"};
  arguments.insert(arguments.end(), captures.begin(), captures.end());
  return runDump(arguments);
}

// The values of a query's rows, joined: "a:b c:d".
std::string joined(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& row : rows) {
    if (!text.empty()) text += " ";
    // Fields of one row are joined with ':', and a NULL is written as the text NULL.
    for (std::size_t i = 0; i < row.size(); ++i) text += (i ? ":" : "") + row[i].value_or("NULL");
  }
  return text;
}

class Engines : public ::testing::TestWithParam<Engine> {};

// Every Engines test runs once on SQLite and once on PostgreSQL.
const auto kEngines = ::testing::Values(Engine::Sqlite, Engine::Postgres);
// Each instance is named by nameOf of its engine.
const auto engineName = [](const auto& info) { return nameOf(info.param); };

// Beacons of every kind that the CSV treats apart.
std::string oddBeacons(const std::string& path) {
  // Builds the same five frames as archive_test's OddBeacons, but returns the path so a call can
  // be passed straight to an import.
  Bytes everyByte = beacon(1);
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<std::uint8_t>(b));
  CaptureBuilder()
      .timestamp(unixMillis(2019, 1, 1, 9, 59, 44, 123))
      .frame(everyByte)
      .timestamp(unixMillis(2019, 1, 1, 10, 0, 29, 999))
      .frame(satelliteFrame().withMode(0x01).withSequence(2).bytes())
      .textTimestamp("2019-01-01 10:01:14.000 UTC")
      .frame(satelliteFrame().withSequence(3).withLength(40).bytes())
      // A time past the year 9999, which only the 8-byte form can carry.
      .timestamp((std::uint64_t{1} << 48) - 1)
      .frame(satelliteFrame().withSequence(4).withRssi(960).withPaTemperature(155).bytes())
      .frame(satelliteFrame().withMode(0x42).withSequence(5).withDoppler(25000).withForwardPower(65535).bytes())
      .writeTo(path);
  return path;
}

// The view's columns hold the CSV's values: in PostgreSQL their very text
// (readings are numeric), in SQLite the double that prints as it.
TEST_P(Engines, TheTelemetryViewHoldsTheValuesOfTheCsv) {
  TempDir dir;
  const TestArchive archive(GetParam(), dir);
  // The comma and quotes in the name make the path a CSV field that needs quoting.
  const std::string path = oddBeacons(dir.file("odd, \"quoted\".kss"));
  const DumpRun import = importInto(archive, {path});
  // The short beacon makes the import end with status 1.
  EXPECT_EQ(import.status, 1);  // the short beacon
  const DumpRun printed = runDump({"--format", "csv", path});
  EXPECT_EQ(printed.err, import.err);
  const auto csv = readCsv(printed.out);
  ASSERT_EQ(csv.size(), 1u + 5);

  // rx_time_utc on, without the hex, then hex and receptions.
  const std::vector<std::string> columns(csv[0].begin() + 2, csv[0].end() - 1);
  // The first column, rx_time_utc, goes through timeTextOf so both engines give its time as text;
  // the loop starts at 1 to skip it.
  std::string select = archive.timeTextOf("rx_time_utc");
  for (std::size_t c = 1; c < columns.size(); ++c) select += ", " + columns[c];
  std::map<std::string, Row> view;
  // Row layout: 0 is hex, 1 is receptions, then column c's value is at 2 + c.
  for (const Row& row : archive.rows("SELECT hex, receptions, " + select + " FROM telemetry")) {
    EXPECT_EQ(row.at(1), "1");
    view[*row.at(0)] = row;
  }
  ASSERT_EQ(view.size(), 5u);
  const std::set<std::string> reals = {"battery_v", "tx_forward_mw", "tx_current_ma", "rx_current_ma",
                                       "tx_reflected_mw", "bus_v", "pa_temp_c", "doppler", "rssi_dbm"};
  for (std::size_t r = 1; r < csv.size(); ++r) {
    const std::string hex = withoutBlanks(csv[r].at(column(csv, "hex")));
    ASSERT_EQ(view.count(hex), 1u) << "frame " << r;
    const Row& row = view.at(hex);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string& name = columns[c];
      const std::string& expected = csv[r].at(c + 2);
      const auto& value = row.at(2 + c);
      // c == 0 is rx_time_utc, and r == 3 is the frame whose time is the logger's text. Under
      // SQLite this case falls through and must equal the CSV text.
      if (c == 0 && GetParam() == Engine::Postgres && r == 3) {
        // The logger's own text of a time is no timestamptz: the view has
        // none, the reception keeps the text.
        EXPECT_EQ(value, std::nullopt);
        continue;
      }
      if (expected.empty()) {
        EXPECT_EQ(value, std::nullopt) << name << " of frame " << r;
      } else if (reals.count(name) && GetParam() == Engine::Sqlite) {
        ASSERT_TRUE(value) << name << " of frame " << r;
        EXPECT_EQ(std::strtod(value->c_str(), nullptr), std::strtod(expected.c_str(), nullptr))
            << name << " of frame " << r;
      } else {
        // Under PostgreSQL, numerics, integers and text must match the CSV text exactly.
        EXPECT_EQ(value, expected) << name << " of frame " << r;
      }
    }
  }
  // On both engines the reception keeps the logger's text time, which is frame 3's value in CSV
  // column 2.
  EXPECT_EQ(archive.value("SELECT rx_time_text FROM receptions WHERE frame_number = 3"), csv[3].at(2));

  // Read back, the rows are the capture's, in the order of their reception
  // times (those without one last), and the short beacon is told about again.
  const DumpRun readBack = runDump({"--db", archive.location(), "--format", "csv"});
  EXPECT_EQ(readBack.status, 1);
  EXPECT_EQ(readBack.err, import.err);
  // The same order as in the single-engine test: frame 4 before frame 3, and frame 5 last.
  EXPECT_EQ(readCsv(readBack.out),
            (std::vector<std::vector<std::string>>{csv[0], csv[1], csv[2], csv[4], csv[3], csv[5]}));
}

// Two stations heard beacons 3 to 5 of the same pass; the second heard
// beacon 4 first.
TEST_P(Engines, KeepABeaconHeardByTwoStationsOnceWithBothReceptions) {
  TempDir dir;
  const TestArchive archive(GetParam(), dir);
  const std::string first = writeCapture(dir.file("first.kss"), {{beacon(1), kTen},
                                                                 {beacon(2), kTen + kMinute},
                                                                 {beacon(3), kTen + 2 * kMinute},
                                                                 {beacon(4), kTen + 3 * kMinute},
                                                                 {beacon(5), kTen + 4 * kMinute}});
  // The second capture stops at beacon 6 here, giving six beacons and 5 + 4 = 9 receptions.
  const std::string second = writeCapture(dir.file("second.kss"), {{beacon(3), kTen + 2 * kMinute + 700},
                                                                   {beacon(4), kTen + 3 * kMinute - 300},
                                                                   {beacon(5), kTen + 4 * kMinute + 700},
                                                                   {beacon(6), kTen + 5 * kMinute + 700}});
  // One capture per run, so the second import finds the first's beacons already stored.
  ASSERT_EQ(importInto(archive, {first}).status, 0);
  ASSERT_EQ(importInto(archive, {second}).status, 0);

  EXPECT_EQ(archive.value("SELECT count(*) FROM captures"), "2");
  EXPECT_EQ(archive.value("SELECT count(*) FROM receptions"), "9");
  // Beacon 4's 10:02:59.700 comes from the second capture; beacon 6 is only in it, at
  // 10:05:00.700.
  EXPECT_EQ(joined(archive.rows("SELECT sequence, receptions, " + archive.timeTextOf("rx_time_utc") +
                                " FROM telemetry ORDER BY sequence")),
            "1:1:2019-01-01T10:00:00.000Z 2:1:2019-01-01T10:01:00.000Z 3:2:2019-01-01T10:02:00.000Z "
            "4:2:2019-01-01T10:02:59.700Z 5:2:2019-01-01T10:04:00.000Z 6:1:2019-01-01T10:05:00.700Z");

  // Read back, each beacon as the capture of its first reception printed it.
  const auto archived = csvOf({"--db", archive.location()});
  const auto one = csvOf({first});
  const auto two = csvOf({second});
  // The header comes from the first capture. Beacon 4 is the second capture's row 2 and beacon 6
  // its row 4; the rest are rows 1, 2, 3 and 5 of the first capture.
  EXPECT_EQ(archived, (std::vector<std::vector<std::string>>{one[0], one[1], one[2], one[3], two[2], one[5], two[4]}));
}

// Many beacons at once; those heard before, or twice in one capture, are
// each kept once with every reception.
TEST_P(Engines, KeepEachOfManyBeaconsOnceWhereverItWasHeardBefore) {
  TempDir dir;
  const TestArchive archive(GetParam(), dir);
  std::vector<Heard> first;
  std::vector<Heard> second;
  // First capture: beacons 1 to 40, beacon s at kTen + s minutes.
  for (int s = 1; s <= 40; ++s) first.push_back({beacon(s), kTen + s * kMinute});
  for (int s = 21; s <= 60; ++s) {
    // Beacon 30 was heard earlier here; beacon 25 twice, the second time first.
    const std::uint64_t shift = s == 30 ? 0 : 2000;
    // Beacon 30 arrives one second before the first capture's reception, every other shared beacon
    // one second after.
    second.push_back({beacon(s), kTen + s * kMinute - 1000 + shift});
    // This reception of beacon 25 comes later in the file but earlier in time, so it must become
    // beacon 25's first reception.
    if (s == 25) second.push_back({beacon(25), kTen + 25 * kMinute - 5000});
  }
  ASSERT_EQ(importInto(archive, {writeCapture(dir.file("a.kss"), first)}).status, 0);
  ASSERT_EQ(importInto(archive, {writeCapture(dir.file("b.kss"), second)}).status, 0);

  // 60 distinct beacons and 40 + 41 = 81 receptions.
  EXPECT_EQ(joined(archive.rows("SELECT count(*), sum(receptions) FROM beacons")), "60:81");
  EXPECT_EQ(archive.value("SELECT count(*) FROM receptions"), "81");
  std::string heard;
  // Concatenates each beacon's reception count in sequence order, for the same string as the
  // single-engine test.
  for (const Row& row : archive.rows("SELECT receptions FROM beacons ORDER BY sequence")) heard += *row.at(0);
  EXPECT_EQ(heard, std::string(20, '1') + "2222322222222222222" + "2" + std::string(20, '1'));
  // The earliest reception wins: 25 takes its later line's 10:24:55, 30 takes b.kss's 10:29:59.
  EXPECT_EQ(joined(archive.rows("SELECT sequence, " + archive.timeTextOf("rx_time_utc") +
                                " FROM telemetry WHERE sequence IN (24, 25, 30, 31) ORDER BY sequence")),
            "24:2019-01-01T10:24:00.000Z 25:2019-01-01T10:24:55.000Z 30:2019-01-01T10:29:59.000Z "
            "31:2019-01-01T10:31:00.000Z");
}

// The same content again, under another name or through a pipe, changes
// nothing; a capture cut short keeps the frames before the cut; a network
// export adds its receptions to the beacons of captures.
TEST_P(Engines, TakeEachContentOnceCutCapturesAndNetworkExports) {
  TempDir dir;
  const TestArchive archive(GetParam(), dir);
  const std::string capture = writeCapture(dir.file("pass.kss"), {{beacon(1), kTen}, {beacon(2), kTen + kMinute}});
  // A two-beacon capture imported once; its holdings are the reference for what follows.
  ASSERT_EQ(importInto(archive, {capture}).status, 0);
  const std::string before = archive.holdings();
  std::filesystem::copy_file(capture, dir.file("copy.kss"));
  DumpEnvironment piped;
  const std::string content = fileContent(capture);
  piped.inputThroughPipe = std::vector<std::uint8_t>(content.begin(), content.end());
  // The same bytes through a pipe, under "-".
  EXPECT_EQ(runDump({"--db", archive.location(), "--quiet", "-"}, piped).status, 0);
  // Then the file and a copy under another name, in one run.
  EXPECT_EQ(importInto(archive, {capture, dir.file("copy.kss")}).status, 0);
  // None of the three later imports may change what the archive holds.
  EXPECT_EQ(archive.holdings(), before);

  CaptureBuilder cutCapture;
  // Beacons 5 to 7 whole, then beacon 8 cut to 30 bytes after 0xC0 0x00, as in the single-engine
  // test.
  for (int s = 5; s <= 7; ++s) cutCapture.timestamp(kTen + s * kMinute).frame(beacon(s));
  Bytes cut = beacon(8);
  cut.resize(30);
  const std::string cutPath = dir.file("growing.kss");
  cutCapture.raw({0xC0, 0x00}).raw(cut).writeTo(cutPath);
  const DumpRun cutRun = importInto(archive, {cutPath});
  EXPECT_EQ(cutRun.status, 1);
  EXPECT_EQ(cutRun.err, "krvl2-dump: " + cutPath + ": Read beyond end of file\n");
  // Three frames are kept, and the read failure is stored without the stderr prefix.
  EXPECT_EQ(joined(archive.rows("SELECT frames_kept, read_failure FROM captures WHERE path = '" + cutPath + "'")),
            "3:Read beyond end of file");

  const std::string exported = dir.file("network.txt");
  std::FILE* file = std::fopen(exported.c_str(), "w");
  // Beacon 1 at 09:59:58, before its capture time of 10:00:00; a line with no '|'; then beacon 3,
  // which no capture has.
  std::fprintf(file, "2019-01-01 09:59:58|%s\nnot a frame\n2019-01-01 10:03:01|%s\n",
               withoutBlanks(hexText(beacon(1))).c_str(), withoutBlanks(hexText(beacon(3))).c_str());
  std::fclose(file);
  const DumpRun exportRun = importInto(archive, {exported});
  EXPECT_EQ(exportRun.status, 1);
  EXPECT_EQ(exportRun.err, "krvl2-dump: " + exported + ": line 2: no '|' between the time and the frame\n");
  // Beacon 1 now has 2 receptions and the export's earlier time. Beacon 3 comes from the export.
  // Beacon 4 was in no input, and the cut beacon 8 was not kept.
  EXPECT_EQ(joined(archive.rows("SELECT sequence, receptions, " + archive.timeTextOf("rx_time_utc") +
                                " FROM telemetry ORDER BY sequence")),
            "1:2:2019-01-01T09:59:58.000Z 2:1:2019-01-01T10:01:00.000Z 3:1:2019-01-01T10:03:01.000Z "
            "5:1:2019-01-01T10:05:00.000Z 6:1:2019-01-01T10:06:00.000Z 7:1:2019-01-01T10:07:00.000Z");
  EXPECT_EQ(archive.value("SELECT read_failure FROM captures WHERE path = '" + exported + "'"),
            "line 2: no '|' between the time and the frame");
}

// Runs every Engines test on both engines, named by engine.
INSTANTIATE_TEST_SUITE_P(BothEngines, Engines, kEngines, engineName);

// ---- spans -------------------------------------------------------------------

struct SpanCase {
  std::string name;
  std::vector<std::string> span;
  std::vector<std::string> sequences;  // of the beacons printed, in order
  friend void PrintTo(const SpanCase& c, std::ostream* out) { *out << c.name; }
};

class Span : public ::testing::TestWithParam<std::tuple<Engine, SpanCase>> {};

// --since takes in its own moment, --until leaves out its own, to the
// millisecond.
TEST_P(Span, ChoosesBeaconsByTheirFirstReception) {
  // Each instance pairs one engine with one span case.
  const auto& [engine, span] = GetParam();
  TempDir dir;
  const TestArchive archive(engine, dir);
  const std::uint64_t eleven = kTen + 60 * kMinute;
  const std::string first = writeCapture(dir.file("a.kss"), {{beacon(1), kTen - 1},
                                                             {beacon(2), kTen},
                                                             {beacon(3), eleven - 1},
                                                             {beacon(4), eleven},
                                                             {beacon(5), eleven + 1},
                                                             {beacon(6), std::nullopt}});
  const std::string second = writeCapture(dir.file("b.kss"), {{beacon(2), eleven + 5}});
  ASSERT_EQ(importInto(archive, {first, second}).status, 0);

  std::vector<std::string> arguments = {"--db", archive.location()};
  arguments.insert(arguments.end(), span.span.begin(), span.span.end());
  const auto csv = csvOf(arguments);
  std::vector<std::string> sequences;
  // Collects the sequence column of every printed row after the header.
  for (std::size_t r = 1; r < csv.size(); ++r) sequences.push_back(csv[r].at(column(csv, "sequence")));
  EXPECT_EQ(sequences, span.sequences);
}

// Combine runs every span case on both engines, and each test name joins the engine's name and the
// case's.
INSTANTIATE_TEST_SUITE_P(
    Edges, Span,
    ::testing::Combine(
        kEngines,
        ::testing::Values(
            SpanCase{"everything", {}, {"1", "2", "3", "4", "5", "6"}},
            SpanCase{"an_hour", {"--since", "2019-01-01T10:00:00Z", "--until", "2019-01-01T11:00:00Z"}, {"2", "3"}},
            SpanCase{"since", {"--since", "2019-01-01T11:00:00Z"}, {"4", "5"}},
            SpanCase{"until", {"--until", "2019-01-01T10:00:00Z"}, {"1"}},
            SpanCase{"milliseconds", {"--since", "2019-01-01T10:59:59.999Z", "--until", "2019-01-01T11:00:00.001Z"},
                     {"3", "4"}},
            SpanCase{"nothing_in_it", {"--since", "2019-01-02"}, {}})),
    [](const auto& info) { return nameOf(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name; });

// ---- grown captures ------------------------------------------------------------

struct Growth {
  std::string name;
  Bytes whole;
  std::size_t firstPart;  // the bytes the first import saw
  friend void PrintTo(const Growth& growth, std::ostream* out) { *out << growth.name; }
};

// Nine beacons, 45 s apart, with another station's frame after beacons 4 and 8.
Growth appended() {
  CaptureBuilder whole;
  std::size_t part = 0;
  for (int i = 1; i <= 9; ++i) {
    whole.timestamp(kTen + static_cast<std::uint64_t>(i) * 45000).frame(beacon(i));
    if (i % 4 == 0) whole.frame(otherStationFrame("DL1XYZ", "73"));
    // bytes() so far ends right after beacon 5's frame, before beacon 6's timestamp, so the first
    // part holds five beacons and one other station's frame.
    if (i == 5) part = whole.bytes().size();
  }
  return {"beacons_appended", whole.bytes(), part};
}

// The same capture, but the first part reaches 25 bytes past the end of beacon 5, so the first
// import ends partway into what follows.
Growth cutFrameCompleted() {
  Growth growth = appended();
  growth.name = "a_frame_cut_at_its_end_completed";
  growth.firstPart += 25;
  return growth;
}

// The logger writes each record after its frame.
Growth recordCameAfter() {
  CaptureBuilder whole;
  std::size_t part = 0;
  for (int i = 1; i <= 9; ++i) {
    whole.frame(beacon(i));
    // The part ends after beacon 5's frame but before the timestamp record written after it, so
    // the first import sees beacon 5 without that record.
    if (i == 5) part = whole.bytes().size();
    whole.timestamp(kTen + static_cast<std::uint64_t>(i) * 45000);
  }
  return {"a_record_that_came_after_its_frame", whole.bytes(), part};
}

Growth exportLineCompleted() {
  std::string lines;
  std::size_t part = 0;
  for (int i = 1; i <= 8; ++i) {
    // The minute is one digit; with i at most 8, "10:0" + i gives 10:01 to 10:08.
    const std::string stamp = "2019-01-01 10:0" + std::to_string(i) + ":00|";
    if (i == 5) part = lines.size() + stamp.size() + 2 * 30;
    lines += stamp + withoutBlanks(hexText(beacon(i))) + "\n";
  }
  return {"a_network_export_line_completed", Bytes(lines.begin(), lines.end()), part};
}

enum class Through { File, Pipe };

// File imports by path. Pipe feeds the file's bytes through standard input, under the path "-".
DumpRun importThrough(const TestArchive& archive, const std::string& path, Through through) {
  if (through == Through::File) return importInto(archive, {path});
  DumpEnvironment piped;
  const std::string content = fileContent(path);
  piped.inputThroughPipe = std::vector<std::uint8_t>(content.begin(), content.end());
  return runDump({"--db", archive.location(), "--quiet", "-"}, piped);
}

class GrownCapture : public ::testing::TestWithParam<std::tuple<Engine, Growth, Through, Through>> {};

// A capture imported, grown, and imported again holds what one import of
// the whole holds.
TEST_P(GrownCapture, ImportedAgainHoldsWhatOneImportOfTheWholeHolds) {
  const auto& [engine, growth, first, second] = GetParam();
  TempDir dir;
  // Two archives in one directory: grown takes the part and then the whole; once takes only the
  // whole.
  const TestArchive grown(engine, dir, "grown.db");
  const TestArchive once(engine, dir, "once.db");
  const std::string capture = dir.file("pass.kss");
  // Only the first growth.firstPart bytes are on disk for the first import.
  writeBytes(capture, Bytes(growth.whole.begin(), growth.whole.begin() + static_cast<long>(growth.firstPart)));
  // This import's status is left unchecked, since some parts end in the middle of a frame or line.
  importThrough(grown, capture, first);
  writeBytes(capture, growth.whole);
  // The second import, of the whole, must succeed whichever way the first one went.
  const DumpRun again = importThrough(grown, capture, second);
  EXPECT_EQ(again.status, 0) << again.err;
  ASSERT_EQ(importThrough(once, capture, Through::File).status, 0);

  // The same but its name, which is the one it was first imported under.
  EXPECT_EQ(replaced(grown.holdings(), " - ", " " + capture + " "), once.holdings());
  EXPECT_EQ(grown.value("SELECT path FROM captures"), first == Through::File ? capture : "-");
}

// 2 engines × 4 growths × 2 × 2 ways of importing = 32 cases.
INSTANTIATE_TEST_SUITE_P(Growths, GrownCapture,
                         ::testing::Combine(kEngines,
                                            ::testing::Values(appended(), cutFrameCompleted(), recordCameAfter(),
                                                              exportLineCompleted()),
                                            ::testing::Values(Through::File, Through::Pipe),
                                            ::testing::Values(Through::File, Through::Pipe)),
                         [](const auto& info) {
                           const auto name = [](Through through) { return through == Through::File ? "file" : "pipe"; };
                           // Names read engine, growth, then "file" or "pipe" for each import,
                           // e.g. …_beacons_appended_file_then_pipe.
                           return nameOf(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name + "_" +
                                  name(std::get<2>(info.param)) + "_then_" + name(std::get<3>(info.param));
                         });

// ---- across engines --------------------------------------------------------------

// The samples, a grown capture and an export hold the same in both engines,
// and read back the same in every format.
TEST(AcrossEngines, AnArchiveHoldsAndPrintsTheSame) {
  TempDir dir;
  const TestArchive sqlite(Engine::Sqlite, dir);
  const TestArchive postgres(Engine::Postgres, dir);
  // A grown capture whose first part ends between a frame and its record.
  const Growth growth = recordCameAfter();
  const std::string capture = dir.file("growing.kss");
  for (const TestArchive* archive : {&sqlite, &postgres}) {
    // The part is rewritten on each pass because the previous pass left the whole file on disk.
    // Both engines then see the same two runs.
    writeBytes(capture, Bytes(growth.whole.begin(), growth.whole.begin() + static_cast<long>(growth.firstPart)));
    ASSERT_EQ(importInto(*archive, {"samples/pass.kss", capture}).status, 0);
    writeBytes(capture, growth.whole);
    ASSERT_EQ(importInto(*archive, {"samples/second-station.kss", capture, "samples/network-export.txt"}).status, 0);
  }
  // Both archives must hold the same after the same imports.
  EXPECT_EQ(postgres.holdings(), sqlite.holdings());
  // Each of the four formats must print byte-identical output from the two engines.
  for (const char* format : {"csv", "json", "table", "panel"}) {
    const DumpRun fromSqlite = runDump({"--db", sqlite.location(), "--format", format});
    const DumpRun fromPostgres = runDump({"--db", postgres.location(), "--format", format});
    EXPECT_EQ(fromPostgres.status, 0) << fromPostgres.err;
    EXPECT_EQ(fromPostgres.out, fromSqlite.out) << format;
  }
  // The html report from PostgreSQL, limited by --since, still names the second station's capture.
  const DumpRun report = runDump({"--db", postgres.location(), "--format", "html", "--since", "2019-01-01T10:05:00Z"});
  EXPECT_EQ(report.status, 0) << report.err;
  EXPECT_NE(report.out.find("samples/second-station.kss"), std::string::npos);
}

// SQLite to PostgreSQL and back: the same telemetry rows; a second copy adds
// nothing.
TEST(AcrossEngines, ACopyAndItsCopyBackHoldTheSameTelemetry) {
  TempDir dir;
  const TestArchive source(Engine::Sqlite, dir, "source.db");
  const TestArchive middle(Engine::Postgres, dir);
  const TestArchive back(Engine::Sqlite, dir, "back.db");
  // Status 1 comes from the short beacon among the odd frames.
  ASSERT_EQ(importInto(source, {oddBeacons(dir.file("odd.kss"))}).status, 1);
  // The pass forwarded to a server that refuses one of its frames: its
  // outbox goes with it.
  SidsServer server([](const std::string& target) {
    SidsReply reply;
    if (target.find("timestamp=2019-01-01T10%3A00%3A29") != std::string::npos) reply = {SidsReply::Kind::Answer, 400, "no"};
    return reply;
  });
  const DumpRun forwarded = runDump({"--db", source.location(), "--quiet", "samples/pass.kss", "--forward",
                                     server.url(), "--norad-id", "99999", "--callsign", "DL0ABC"});
  ASSERT_EQ(forwarded.status, 0) << forwarded.err;
  ASSERT_EQ(importInto(source, {"samples/second-station.kss", "samples/network-export.txt"}).status, 0);
  // The outbox grouped by state, tries and status shows one group refused with status 400 and one
  // sent with 201, each after one try.
  ASSERT_EQ(source.value("SELECT group_concat(state || ' ' || tries || ' ' || http_status, ', ') FROM "
                         "(SELECT state, tries, http_status, count(*) FROM forwarding GROUP BY 1, 2, 3)"),
            "refused 1 400, sent 1 201");

  const DumpRun there = runDump({"--db", source.location(), "--copy-to", middle.location()});
  EXPECT_EQ(there.status, 0);
  // The four inputs imported into source (odd.kss, pass.kss, second-station.kss,
  // network-export.txt) count as 4 captures; the run copies them with 37 receptions and 13 outbox
  // rows.
  EXPECT_EQ(there.err, "krvl2-dump: " + middle.location() +
                           ": 4 captures copied with 37 receptions and their outbox (13 rows), 0 captures there "
                           "already\n");
  // A second copy finds all 4 captures there already and copies nothing. Its message then has no
  // outbox part.
  const DumpRun again = runDump({"--db", source.location(), "--copy-to", middle.location()});
  EXPECT_EQ(again.err, "krvl2-dump: " + middle.location() +
                           ": 0 captures copied with 0 receptions, 4 captures there already\n");
  EXPECT_EQ(middle.holdings(), source.holdings());
  // Copying from PostgreSQL into a new SQLite archive closes the round trip.
  EXPECT_EQ(runDump({"--db", middle.location(), "--copy-to", back.location()}).status, 0);

  // ORDER BY hex puts both archives' rows in one order, so whole rows, NULLs included, can be
  // compared.
  const std::string all = "SELECT * FROM telemetry ORDER BY hex";
  EXPECT_EQ(back.rows(all), source.rows(all));
  EXPECT_EQ(back.holdings(), source.holdings());
  EXPECT_EQ(runDump({"--db", back.location(), "--format", "csv"}).out,
            runDump({"--db", source.location(), "--format", "csv"}).out);
}

}  // namespace
}  // namespace krvl2::testing
