// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump --db: captures imported into an archive and read back, and the
// archive read by SQLite itself, as a dashboard reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "archive_file.h"
#include "archive_cases.h"
#include "run_dump.h"
#include "strict_readers.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

namespace fs = std::filesystem;

// Millisecond count for 2019-01-01 10:00:00 UTC. With kMinute at 60000 ms, kTen + 2 * kMinute
// reads back as 2019-01-01T10:02:00.000Z in the telemetry view.
const std::uint64_t kTen = unixMillis(2019, 1, 1, 10, 0, 0);
constexpr std::uint64_t kMinute = 60000;

// A beacon that its sequence number sets apart from the others.
Bytes beacon(std::uint16_t sequence) { return satelliteFrame().withSequence(sequence).bytes(); }

// Collects one column of a parsed CSV, found by its header name. It starts at row 1 because row 0
// is the header. at() throws on a row shorter than the header, so a missing field fails the test
// instead of reading past the row.
std::vector<std::string> columnValues(const std::vector<std::vector<std::string>>& csv, const std::string& name) {
  std::vector<std::string> values;
  const std::size_t c = column(csv, name);
  for (std::size_t r = 1; r < csv.size(); ++r) values.push_back(csv[r].at(c));
  return values;
}

// Imports pass.kss once. Then it imports the same bytes again, both under their own path and as a
// copy under another name. The archive file must stay byte for byte the same while both captures
// are still printed.
TEST(Import, OfContentAlreadyInTheArchiveChangesNothing) {
  TempDir dir;
  const std::string db = dir.file("archive.db");
  const DumpRun first = runDump({"--db", db, "--quiet", "samples/pass.kss"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  // After a quiet import nothing is printed and no -wal file is left beside the archive, although
  // the journal mode read at the end is wal.
  EXPECT_FALSE(fs::exists(db + "-wal"));
  // This snapshot of the archive's bytes is compared after the second run. Any write, even one of
  // unchanged rows, would fail that comparison.
  const std::string before = fileContent(db);

  // The same content under another name, and the same file again; both are
  // still printed.
  fs::copy_file(sourceDirectory() + "/samples/pass.kss", dir.file("copy.kss"));
  const DumpRun again = runDump({"--db", db, "--format", "csv", "samples/pass.kss", dir.file("copy.kss")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, "");
  // Splitting on CRLF gives one header line plus 13 rows for each of the two captures: 1 + 2 * 13
  // = 27 lines.
  EXPECT_EQ(linesOf(again.out, "\r\n").size(), 1u + 2 * 13);
  EXPECT_EQ(fileContent(db), before);

  ArchiveFile archive(db);
  // Only the first import's capture row exists, under the path it was first given, with all 13
  // frames kept. The copy added no capture row of its own.
  EXPECT_EQ(archive.value("SELECT count(*) || ' ' || min(path) || ' ' || min(frames_kept) FROM captures"),
            "1 samples/pass.kss 13");
  EXPECT_EQ(archive.value("SELECT count(*) FROM beacons"), "13");
  EXPECT_EQ(archive.value("SELECT count(*) FROM receptions"), "13");
  EXPECT_EQ(archive.value("PRAGMA journal_mode"), "wal");
}

// A capture that comes through a pipe is hashed as it is read: the same
// content as the file.
TEST(Import, ThroughAPipeIsTheSameContentAsTheFile) {
  TempDir dir;
  const std::string db = dir.file("archive.db");
  DumpEnvironment piped;
  const std::string sample = fileContent(sourceDirectory() + "/samples/pass.kss");
  // The sample's bytes go to standard input, and "-" names that input on the command line.
  piped.inputThroughPipe = std::vector<std::uint8_t>(sample.begin(), sample.end());
  const DumpRun fromPipe = runDump({"--db", db, "--quiet", "-"}, piped);
  ASSERT_EQ(fromPipe.status, 0) << fromPipe.err;
  // These are the bytes after the pipe import; importing the same content from the file must leave
  // them unchanged.
  const std::string before = fileContent(db);

  EXPECT_EQ(runDump({"--db", db, "--quiet", "samples/pass.kss"}).status, 0);
  EXPECT_EQ(fileContent(db), before);
  ArchiveFile archive(db);
  // The capture keeps "-" as its path. Its size equals the sample's byte count, although no file
  // was there to measure.
  EXPECT_EQ(archive.value("SELECT path || ' ' || size || ' ' || frames_kept FROM captures"),
            "- " + std::to_string(sample.size()) + " 13");
}

// Two stations heard beacons 3 to 5 of the same pass; the second heard
// beacon 4 first.
struct TwoStations {
  // Members are initialised in declaration order, so dir must stay first: db, first and second all
  // call dir.file.
  TempDir dir;
  std::string db = dir.file("archive.db");
  // First station: beacons 1 to 5, one minute apart, starting at 10:00:00.000.
  std::string first = writeCapture(dir.file("first.kss"), {{beacon(1), kTen},
                                                           {beacon(2), kTen + kMinute},
                                                           {beacon(3), kTen + 2 * kMinute},
                                                           {beacon(4), kTen + 3 * kMinute},
                                                           {beacon(5), kTen + 4 * kMinute}});
  // Second station: beacon 3 at 10:02:00.700, after the first station's 10:02:00.000. Beacon 4 at
  // 10:02:59.700, before the first station's 10:03:00.000. Then beacons 5 to 8. That makes 8
  // distinct beacons and 5 + 6 = 11 receptions.
  std::string second = writeCapture(dir.file("second.kss"), {{beacon(3), kTen + 2 * kMinute + 700},
                                                             {beacon(4), kTen + 3 * kMinute - 300},
                                                             {beacon(5), kTen + 4 * kMinute + 700},
                                                             {beacon(6), kTen + 5 * kMinute + 700},
                                                             {beacon(7), kTen + 6 * kMinute + 700},
                                                             {beacon(8), kTen + 7 * kMinute + 700}});
};

TEST(Import, KeepsABeaconHeardByTwoStationsOnceWithBothReceptions) {
  const TwoStations pass;
  // One capture per run: the second run finds the first's beacons.
  ASSERT_EQ(runDump({"--db", pass.db, "--quiet", pass.first}).status, 0);
  ASSERT_EQ(runDump({"--db", pass.db, "--quiet", pass.second}).status, 0);

  ArchiveFile archive(pass.db);
  EXPECT_EQ(archive.value("SELECT count(*) FROM captures"), "2");
  EXPECT_EQ(archive.value("SELECT count(*) FROM beacons"), "8");
  EXPECT_EQ(archive.value("SELECT count(*) FROM receptions"), "11");
  EXPECT_EQ(archive.value("SELECT group_concat(sequence || ':' || receptions, ' ') FROM "
                          "(SELECT sequence, receptions FROM telemetry ORDER BY sequence)"),
            "1:1 2:1 3:2 4:2 5:2 6:1 7:1 8:1");
  // The first reception is the earliest, whichever capture came in first.
  EXPECT_EQ(archive.value("SELECT rx_time_utc FROM telemetry WHERE sequence = 4"), "2019-01-01T10:02:59.700Z");
  // Beacon 3 keeps the first station's 10:02:00.000, which is 700 ms earlier than the second
  // station's reception.
  EXPECT_EQ(archive.value("SELECT rx_time_utc FROM telemetry WHERE sequence = 3"), "2019-01-01T10:02:00.000Z");
  // Frame numbers count within each capture. Beacon 4 is the fourth frame of the first capture and
  // the second frame of the second, and both receptions point at the one beacon row.
  EXPECT_EQ(archive.value("SELECT group_concat(c.path || '#' || r.frame_number, ' ') FROM receptions AS r "
                          "JOIN beacons AS b ON b.id = r.beacon_id JOIN captures AS c ON c.id = r.capture_id "
                          "WHERE b.sequence = 4"),
            pass.first + "#4 " + pass.second + "#2");
}

// Beacons go in many rows to a statement; rows heard before, or twice in one
// statement, are each found again.
TEST(Import, OfManyBeaconsKeepsEachOnceWhereverItWasHeardBefore) {
  TempDir dir;
  const std::string db = dir.file("archive.db");
  std::vector<Heard> first;
  std::vector<Heard> second;
  // First capture: beacons 1 to 40, with beacon s at kTen + s minutes.
  for (std::uint16_t s = 1; s <= 40; ++s) first.push_back({beacon(s), kTen + s * kMinute});
  for (std::uint16_t s = 21; s <= 60; ++s) {
    // Beacon 30 was heard earlier here; beacon 25 twice, the second time first.
    const std::uint64_t shift = s == 30 ? 0 : 2000;
    // The second capture hears beacon 30 at 10:29:59, one second before the first capture did. It
    // hears every other shared beacon one second after, e.g. beacon 24 at 10:24:01 against
    // 10:24:00.
    second.push_back({beacon(s), kTen + s * kMinute - 1000 + shift});
    // This extra reception of beacon 25, at 10:24:55, comes after its 10:25:01 reception in the
    // file but is earlier in time. It must become the first reception although it is not the first
    // one read.
    if (s == 25) second.push_back({beacon(25), kTen + 25 * kMinute - 5000});
  }
  ASSERT_EQ(runDump({"--db", db, "--quiet", writeCapture(dir.file("a.kss"), first)}).status, 0);
  ASSERT_EQ(runDump({"--db", db, "--quiet", writeCapture(dir.file("b.kss"), second)}).status, 0);

  ArchiveFile archive(db);
  // 60 distinct beacons (1 to 60) and 40 + 41 = 81 receptions; the 41 counts beacon 25 twice.
  EXPECT_EQ(archive.value("SELECT count(*) || ' ' || sum(receptions) FROM beacons"), "60 81");
  EXPECT_EQ(archive.value("SELECT count(*) FROM receptions"), "81");
  // Reception counts by sequence: 1 to 20 once, 21 to 24 twice, 25 three times, 26 to 40 twice, 41
  // to 60 once. The 19-character middle string covers 21 to 39, and the lone "2" is beacon 40.
  EXPECT_EQ(archive.value("SELECT group_concat(receptions, '') FROM (SELECT receptions FROM beacons ORDER BY sequence)"),
            std::string(20, '1') + "2222322222222222222" + "2" + std::string(20, '1'));
  // Each beacon's time is its earliest reception. 24 keeps a.kss's 10:24:00; 25 takes 10:24:55
  // from its later line in b.kss; 30 takes b.kss's 10:29:59; 31 keeps a.kss's 10:31:00.
  EXPECT_EQ(archive.value("SELECT group_concat(sequence || ' ' || rx_time_utc, ', ') FROM telemetry "
                          "WHERE sequence IN (24, 25, 30, 31)"),
            "24 2019-01-01T10:24:00.000Z, 25 2019-01-01T10:24:55.000Z, 30 2019-01-01T10:29:59.000Z, "
            "31 2019-01-01T10:31:00.000Z");
  // The many-row inserts, with duplicates inside one statement, must leave the database
  // structurally sound.
  EXPECT_EQ(archive.value("PRAGMA integrity_check"), "ok");
}

// Each beacon read back is the row that the capture of its first reception
// printed for it, with that capture's path and the frame's number there.
TEST(ReadBack, GivesEachBeaconAsTheCaptureOfItsFirstReceptionPrintedIt) {
  const TwoStations pass;
  // Both captures go in through one run here, whereas the import test used two runs.
  ASSERT_EQ(runDump({"--db", pass.db, "--quiet", pass.first, pass.second}).status, 0);

  const auto archived = csvOf({"--db", pass.db});
  const auto first = csvOf({pass.first});
  const auto second = csvOf({pass.second});
  ASSERT_EQ(archived.size(), 1u + 8);
  // The header read back equals the header a capture prints.
  EXPECT_EQ(archived[0], first[0]);
  // Rows follow first reception time. Beacons 1 to 3 and 5 are the first capture's rows, whose
  // times are earlier. Beacon 4 is the second capture's row 2. Beacons 6 to 8 are its rows 4 to 6,
  // since only it heard them.
  const std::vector<std::vector<std::string>> expected = {first[1],  first[2], first[3], second[2],
                                                          first[5], second[4], second[5], second[6]};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(archived[i + 1], expected[i]) << "row " << i + 1;

  // The table shows each run of one capture's beacons under its path.
  const DumpRun table = runDump({"--db", pass.db});
  EXPECT_EQ(table.status, 0) << table.err;
  std::vector<std::string> titles;
  // The table prints a capture's path on a line of its own above each run of consecutive beacons
  // from it: first (1 to 3), second (4), first (5), second (6 to 8). Each path therefore appears
  // twice.
  for (const std::string& line : linesOf(table.out)) {
    if (line == pass.first || line == pass.second) titles.push_back(line);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{pass.first, pass.second, pass.first, pass.second}));

  // The report too, with the captures it draws from.
  const DumpRun report = runDump({"--db", pass.db, "--format", "html"});
  EXPECT_EQ(report.status, 0) << report.err;
  // The html report must name both captures it draws from.
  EXPECT_NE(report.out.find(pass.first), std::string::npos);
  EXPECT_NE(report.out.find(pass.second), std::string::npos);
}

// Beacons of every kind that the CSV treats apart.
struct OddBeacons {
  TempDir dir;
  std::string db = dir.file("archive.db");
  // The comma and double quotes in the file name make the path a CSV field that needs quoting.
  std::string path = dir.file("odd, \"quoted\".kss");

  OddBeacons() {
    // Beacon 1 followed by every byte value from 0 to 255, so the hex column carries all 256
    // values.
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
  }
};

TEST(TelemetryView, HoldsTheValuesOfTheCsv) {
  const OddBeacons capture;
  // The import reports the short beacon and ends with status 1, yet all five frames are stored, as
  // the size check on the view shows.
  const DumpRun import = runDump({"--db", capture.db, "--quiet", capture.path});
  EXPECT_EQ(import.status, 1);  // the short beacon
  const DumpRun printed = runDump({"--format", "csv", capture.path});
  // Importing and plain printing write the same stderr text, so frame problems are reported the
  // same way in both.
  EXPECT_EQ(printed.err, import.err);
  const auto csv = readCsv(printed.out);
  ASSERT_EQ(csv.size(), 1u + 5);

  ArchiveFile archive(capture.db);
  // Only the CSV columns from index 2 to the end are looked up in the view by name; the first two
  // CSV columns are left out.
  const std::vector<std::string> columns(csv[0].begin() + 2, csv[0].end());
  // Each value with its SQL type.
  std::string select;
  // Builds "typeof(a), a, typeof(b), b, …" so each value arrives right after its SQL type.
  for (const std::string& name : columns) select += (select.empty() ? "" : ", ") + ("typeof(" + name + "), " + name);
  std::map<std::string, Row> view;
  // Row layout: 0 is hex, 1 is receptions, then column c has its type at 2 + 2c and its value at 3
  // + 2c.
  for (const Row& row : archive.rows("SELECT hex, receptions, " + select + " FROM telemetry")) {
    EXPECT_EQ(row.at(1), "1");
    // Keyed by hex, since five distinct frames give five distinct hex strings. The size check
    // below catches two rows sharing one.
    view[*row.at(0)] = row;
  }
  ASSERT_EQ(view.size(), 5u);

  const std::set<std::string> reals = {"battery_v",     "tx_forward_mw",   "tx_current_ma", "rx_current_ma",
                                       "tx_reflected_mw", "bus_v",         "pa_temp_c",     "doppler",
                                       "rssi_dbm"};
  const std::set<std::string> integers = {"sequence", "total_current_ma"};
  for (std::size_t r = 1; r < csv.size(); ++r) {
    // The CSV's hex has blanks between bytes; the view's hex has none.
    const std::string hex = withoutBlanks(csv[r].at(column(csv, "hex")));
    ASSERT_EQ(view.count(hex), 1u) << "frame " << r;
    const Row& row = view.at(hex);
    // c + 1 < size leaves out the last column, hex, which has already matched as the map key.
    for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
      const std::string& name = columns[c];
      const std::string& expected = csv[r].at(c + 2);
      const auto& type = row.at(2 + 2 * c);
      const auto& value = row.at(3 + 2 * c);
      // An empty CSV field must be SQL NULL, not an empty string.
      if (expected.empty()) {
        EXPECT_EQ(type, "null") << name << " of frame " << r;
        continue;
      }
      if (reals.count(name)) {
        char digits[64];
        // %.17g prints enough digits to tell any two doubles apart, as ArchiveFile does for a
        // REAL. For example, "0.1" becomes 0.10000000000000001 on both sides.
        std::snprintf(digits, sizeof digits, "%.17g", std::strtod(expected.c_str(), nullptr));
        EXPECT_EQ(type, "real") << name << " of frame " << r;
        EXPECT_EQ(value, digits) << name << " of frame " << r;
      } else {
        // sequence and total_current_ma are stored as INTEGER. Every other column not in reals,
        // such as rx_time_utc, is stored as TEXT and must equal the CSV text as it is.
        EXPECT_EQ(type, integers.count(name) ? "integer" : "text") << name << " of frame " << r;
        EXPECT_EQ(value, expected) << name << " of frame " << r;
      }
    }
  }

  // The fields as sent, beside the readings: the worked example's.
  EXPECT_EQ(archive.value("SELECT battery_v_raw || ' ' || tx_forward_mw_raw || ' ' || pa_temp_c_raw || ' ' || "
                          "rssi_dbm_raw FROM beacons WHERE sequence = 1"),
            "8123 700 240 936");
  // Beacon 4 keeps its raw rssi of 960 even though its reading is NULL.
  EXPECT_EQ(archive.value("SELECT rssi_dbm_raw || ' ' || typeof(rssi_dbm) FROM beacons WHERE sequence = 4"),
            "960 null");

  // Read back, the rows are the capture's, in the order of their reception
  // times (those without one last), and the short beacon is told about again.
  const DumpRun readBack = runDump({"--db", capture.db, "--format", "csv"});
  // Reading back reports the short beacon again, with the same message as the import.
  EXPECT_EQ(readBack.status, 1);
  EXPECT_EQ(readBack.err, import.err);
  // The expected order puts frame 4, whose time lies past the year 9999, ahead of frame 3. Frame 3
  // therefore sorts among the frames without a reception time, and those keep capture order.
  EXPECT_EQ(readCsv(readBack.out), (std::vector<std::vector<std::string>>{csv[0], csv[1], csv[2], csv[4], csv[3], csv[5]}));
}

TEST(Import, OfACaptureCutShortKeepsTheFramesBeforeTheCut) {
  TempDir dir;
  const std::string db = dir.file("archive.db");
  const std::string path = dir.file("growing.kss");
  CaptureBuilder capture;
  // Three whole beacons, each preceded by its timestamp.
  for (std::uint16_t s = 1; s <= 3; ++s) capture.timestamp(kTen + s * kMinute).frame(beacon(s));
  Bytes cut = beacon(4);
  cut.resize(30);
  // Then come bytes 0xC0 0x00 and only the first 30 bytes of beacon 4, so the file ends inside a
  // frame.
  capture.raw({0xC0, 0x00}).raw(cut).writeTo(path);

  const DumpRun run = runDump({"--db", db, "--quiet", path});
  // The cut is reported with status 1, but the three frames before it are still stored.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + path + ": Read beyond end of file\n");
  ArchiveFile archive(db);
  // read_failure holds the message without the "krvl2-dump: path: " prefix that stderr shows.
  EXPECT_EQ(archive.value("SELECT frames_kept || ' ' || read_failure FROM captures"), "3 Read beyond end of file");
  EXPECT_EQ(archive.value("SELECT group_concat(sequence) FROM beacons"), "1,2,3");
}

TEST(Import, OfANetworkExportAddsItsReceptionsToTheBeaconsOfCaptures) {
  TempDir dir;
  const std::string db = dir.file("archive.db");
  const std::string capture = writeCapture(dir.file("pass.kss"), {{beacon(1), kTen}, {beacon(2), kTen + kMinute}});
  const std::string exported = dir.file("network.txt");
  std::FILE* file = std::fopen(exported.c_str(), "w");
  // Three lines of the form "time|hex": beacon 2 at 10:00:58, a line with no '|', then beacon 3 at
  // 10:02:01.
  std::fprintf(file, "2019-01-01 10:00:58|%s\nnot a frame\n2019-01-01 10:02:01|%s\n",
               withoutBlanks(hexText(beacon(2))).c_str(), withoutBlanks(hexText(beacon(3))).c_str());
  std::fclose(file);

  // Capture and export go in one run. The bad line gives status 1, but both good lines are kept.
  const DumpRun run = runDump({"--db", db, "--quiet", capture, exported});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + exported + ": line 2: no '|' between the time and the frame\n");
  ArchiveFile archive(db);
  // Beacon 2's export time is two seconds earlier than the capture's 10:01:00, so it becomes the
  // first reception. Beacon 3 exists only in the export.
  EXPECT_EQ(archive.value("SELECT group_concat(sequence || ':' || receptions || ':' || rx_time_utc, ' ') FROM "
                          "(SELECT * FROM telemetry ORDER BY sequence)"),
            "1:1:2019-01-01T10:00:00.000Z 2:2:2019-01-01T10:00:58.000Z 3:1:2019-01-01T10:02:01.000Z");
  // The export is a capture row of its own, found by its path, with the line's failure recorded.
  EXPECT_EQ(archive.value("SELECT read_failure FROM captures WHERE path = '" + exported + "'"),
            "line 2: no '|' between the time and the frame");
}

struct SpanCase {
  std::string name;
  std::vector<std::string> span;
  std::vector<std::string> sequences;  // of the beacons printed, in order
  // PrintTo lets gtest show the case's name in failure output instead of its bytes.
  friend void PrintTo(const SpanCase& c, std::ostream* out) { *out << c.name; }
};

class Span : public ::testing::TestWithParam<SpanCase> {};

// --since takes in its own moment, --until leaves out its own, so that
// consecutive spans share no beacon.
TEST_P(Span, ChoosesBeaconsByTheirFirstReception) {
  TempDir dir;
  const std::string db = dir.file("archive.db");
  // eleven is kTen + 60 minutes, 11:00:00.000.
  const std::uint64_t eleven = kTen + 60 * kMinute;
  // Beacon 6 comes without a time; beacon 2 is heard again later, which
  // does not move it.
  const std::string first = writeCapture(dir.file("a.kss"), {{beacon(1), kTen - 1},
                                                             {beacon(2), kTen},
                                                             {beacon(3), eleven - 1},
                                                             {beacon(4), eleven},
                                                             {beacon(5), eleven + 1},
                                                             {beacon(6), std::nullopt}});
  // Beacon 2's second reception, at 11:00:00.005, would put it in the "since 11:00" span if spans
  // used a later reception.
  const std::string second = writeCapture(dir.file("b.kss"), {{beacon(2), eleven + 5}});
  ASSERT_EQ(runDump({"--db", db, "--quiet", first, second}).status, 0);

  std::vector<std::string> arguments = {"--db", db};
  // The span's options go after --db and the archive path.
  arguments.insert(arguments.end(), GetParam().span.begin(), GetParam().span.end());
  // Sequences are compared as CSV text, in the order printed.
  EXPECT_EQ(columnValues(csvOf(arguments), "sequence"), GetParam().sequences);
}

// an_hour [10:00, 11:00) gives 2 and 3. since leaves out 6, which has no time. milliseconds
// [10:59:59.999, 11:00:00.001) gives 3 and 4 but not 5. a_day, given as dates alone, covers 1 to
// 5.
INSTANTIATE_TEST_SUITE_P(
    Edges, Span,
    ::testing::Values(
        SpanCase{"everything", {}, {"1", "2", "3", "4", "5", "6"}},
        SpanCase{"an_hour", {"--since", "2019-01-01T10:00:00Z", "--until", "2019-01-01T11:00:00Z"}, {"2", "3"}},
        SpanCase{"since", {"--since", "2019-01-01T11:00:00Z"}, {"4", "5"}},
        SpanCase{"until", {"--until", "2019-01-01T10:00:00Z"}, {"1"}},
        SpanCase{"milliseconds", {"--since", "2019-01-01T10:59:59.999Z", "--until", "2019-01-01T11:00:00.001Z"},
                 {"3", "4"}},
        SpanCase{"a_day", {"--since", "2019-01-01", "--until", "2019-01-02"}, {"1", "2", "3", "4", "5"}},
        SpanCase{"nothing_in_it", {"--since", "2019-01-02"}, {}}),
    [](const auto& info) { return info.param.name; });

// A file that is not this archive is left exactly as it was.
struct ForeignCase {
  std::string name;
  std::string message;
  // Makes the file at the path; whatever it returns lives while krvl2-dump runs.
  std::function<std::shared_ptr<void>(const std::string&)> make;
  // PrintTo lets gtest show the case's name in failure output instead of its bytes.
  friend void PrintTo(const ForeignCase& c, std::ostream* out) { *out << c.name; }
};

class ForeignFile : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignFile, IsRefusedAndLeftAsItWas) {
  TempDir dir;
  const std::string db = dir.file("given.db");
  // keep lives until the end of the test, so a connection returned by make stays open through the
  // run and the comparison.
  const auto keep = GetParam().make(db);
  // Every regular file in the directory is snapshotted, including any -wal or -shm beside the
  // given file. A file the run adds, removes or changes then shows up.
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.is_regular_file()) before[entry.path().string()] = fileContent(entry.path().string());
  }

  // A valid capture and csv output are asked for, yet nothing may be printed: the refusal comes
  // before any output.
  const DumpRun run = runDump({"--db", db, "--format", "csv", "samples/pass.kss"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The whole message sits on one stderr line, prefixed with the tool's name and the path.
  EXPECT_EQ(run.err, "krvl2-dump: " + db + ": " + GetParam().message + "\n");
  std::map<std::string, std::string> after;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.is_regular_file()) after[entry.path().string()] = fileContent(entry.path().string());
  }
  EXPECT_EQ(after, before);
}

std::shared_ptr<void> textFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  std::fputs("station log\n2019-01-01 pass over Lisbon\n", file);
  std::fclose(file);
  // A plain file needs nothing kept alive.
  return nullptr;
}

// Another program's database in WAL mode, open in that program, so that
// its changes still wait in its WAL file.
std::shared_ptr<void> otherProgramsDatabase(const std::string& path) {
  // The empty file is created first, and SQLite then opens that existing file.
  std::fclose(std::fopen(path.c_str(), "w"));
  auto other = std::make_shared<ArchiveFile>(path);
  // errorOf runs the statements; the message it returns is not looked at.
  other->errorOf("PRAGMA journal_mode = WAL; CREATE TABLE passes (start TEXT); "
                 "INSERT INTO passes VALUES ('2019-01-01T10:00:00Z')");
  // Returning the connection keeps it open for as long as the test holds keep.
  return other;
}

std::shared_ptr<void> laterArchive(const std::string& path) {
  // A real archive, made by the tool from the sample.
  runDump({"--db", path, "--quiet", "samples/pass.kss"});
  // The temporary ArchiveFile closes at the end of the statement. The user_version of 4 is the
  // schema number in the refusal, against the 3 this tool knows.
  ArchiveFile(path).errorOf("PRAGMA user_version = 4");
  return nullptr;
}

std::shared_ptr<void> directory(const std::string& path) {
  // A directory is not a regular file, so the snapshots skip it and compare only files the run
  // might put beside it.
  fs::create_directory(path);
  return nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ForeignFile,
    ::testing::Values(
        ForeignCase{"text", "not a telemetry archive of krvl2-dump (not an SQLite database); left as it is", textFile},
        ForeignCase{"other_sqlite_database",
                    "not a telemetry archive of krvl2-dump (an SQLite database of another program); left as it is",
                    otherProgramsDatabase},
        ForeignCase{"archive_of_a_later_schema",
                    "an archive of a later krvl2-dump (schema 4, this one knows 3); left as it is", laterArchive},
        ForeignCase{"directory", "not a telemetry archive of krvl2-dump (not a file); left as it is", directory}),
    [](const auto& info) { return info.param.name; });

TEST(ForeignFile, AnArchiveInAMissingDirectoryIsNotMade) {
  TempDir dir;
  // The directory "none" does not exist under the temporary directory.
  const DumpRun run = runDump({"--db", dir.file("none/archive.db"), "samples/pass.kss"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "krvl2-dump: " + dir.file("none/archive.db") + ": Folder not found\n");
  // The tool must not create the directory in order to make the archive.
  EXPECT_FALSE(fs::exists(dir.file("none")));
}

}  // namespace
}  // namespace krvl2::testing
