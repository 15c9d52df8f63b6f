// SPDX-License-Identifier: GPL-3.0-or-later
// A capture imported, then grown, then imported again (a logger's file taken
// during the pass and after it, a record appended to by a later session) is
// one capture: the archive then holds what one import of the whole holds,
// each reception once. And an archive of the first layout is brought up to
// the present one by the first import into it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "archive_file.h"
#include "run_dump.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

namespace fs = std::filesystem;

const std::uint64_t kTen = unixMillis(2019, 1, 1, 10, 0, 0);
constexpr std::uint64_t kBeaconEvery = 45000;

Bytes beacon(int sequence) {
  // Readings that need escapes in a capture.
  return satelliteFrame().withSequence(static_cast<std::uint16_t>(sequence)).withBatteryMv(0xC0DB).bytes();
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

void writeBytes(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// A pass as a capture holds it when the logger had written its first
// `beacons` beacons, and then `cut` bytes more of what follows.
struct Growth {
  std::string name;
  // The whole capture, and the bytes of it that the first import saw.
  Bytes whole;
  std::size_t firstPart;
  friend void PrintTo(const Growth& growth, std::ostream* out) { *out << growth.name; }
};

// Each beacon after its record, and another station's frame now and then.
Growth appended() {
  CaptureBuilder whole;
  std::size_t part = 0;
  for (int i = 1; i <= 9; ++i) {
    whole.timestamp(kTen + i * kBeaconEvery).frame(beacon(i));
    if (i % 4 == 0) whole.frame(otherStationFrame("DL1XYZ", "73"));
    if (i == 5) part = whole.bytes().size();
  }
  return {"beacons_appended", whole.bytes(), part};
}

// The first import saw beacon 6 cut in two: it is imported once, whole, by
// the second.
Growth cutFrameCompleted() {
  Growth growth = appended();
  growth.name = "a_frame_cut_at_its_end_completed";
  growth.firstPart += 25;
  return growth;
}

// A logger that writes each record after its frame: the first import saw
// beacon 5 without its record, which came after.
Growth recordCameAfter() {
  CaptureBuilder whole;
  std::size_t part = 0;
  for (int i = 1; i <= 9; ++i) {
    whole.frame(beacon(i));
    if (i == 5) part = whole.bytes().size();
    whole.timestamp(kTen + i * kBeaconEvery);
  }
  return {"a_record_that_came_after_its_frame", whole.bytes(), part};
}

// A network export whose last line the first import saw cut short, still a
// frame of the satellite, only shorter.
Growth exportLineCompleted() {
  std::string lines;
  std::size_t part = 0;
  for (int i = 1; i <= 8; ++i) {
    const Bytes frame = beacon(i);
    std::string hex;
    for (const auto byte : frame) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02X", byte);
      hex += pair;
    }
    const std::string stamp = "2019-01-01 10:0" + std::to_string(i) + ":00|";
    if (i == 5) part = lines.size() + stamp.size() + 2 * 30;
    lines += stamp + hex + "\n";
  }
  return {"a_network_export_line_completed", bytesOf(lines), part};
}

enum class Through { File, Pipe };

DumpRun import(const std::string& db, const std::string& path, Through through) {
  if (through == Through::File) return runDump({"--db", db, "--quiet", path});
  DumpEnvironment piped;
  const std::string content = fileContent(path);
  piped.inputThroughPipe = std::vector<std::uint8_t>(content.begin(), content.end());
  return runDump({"--db", db, "--quiet", "-"}, piped);
}

// Everything an archive holds but its capture's name and import time: the
// capture, its beacons, and each reception, by capture and frame number.
std::string holdings(const std::string& db) {
  ArchiveFile archive(db);
  std::string text;
  for (const auto& row : archive.rows("SELECT id, sha256, size, frames_kept, read_failure IS NULL FROM captures "
                                      "ORDER BY id")) {
    for (const auto& value : row) text += value.value_or("NULL") + " ";
    text += "\n";
  }
  for (const auto& row : archive.rows(
           "SELECT r.capture_id, r.frame_number, hex(b.frame), r.rx_time_ms, r.rx_time_text, b.receptions, "
           "b.first_reception = r.id FROM receptions AS r JOIN beacons AS b ON b.id = r.beacon_id "
           "ORDER BY r.capture_id, r.frame_number")) {
    for (const auto& value : row) text += value.value_or("NULL") + " ";
    text += "\n";
  }
  text += archive.value("SELECT count(*) || ' beacons, ' || sum(receptions) || ' receptions' FROM beacons");
  return text;
}

class GrownCapture : public ::testing::TestWithParam<std::tuple<Growth, Through, Through>> {};

TEST_P(GrownCapture, ImportedAgainHoldsWhatOneImportOfTheWholeHolds) {
  const auto& [growth, first, second] = GetParam();
  TempDir dir;
  const std::string capture = dir.file("pass.kss");
  writeBytes(capture, Bytes(growth.whole.begin(), growth.whole.begin() + static_cast<long>(growth.firstPart)));
  import(dir.file("grown.db"), capture, first);
  writeBytes(capture, growth.whole);
  const DumpRun again = import(dir.file("grown.db"), capture, second);
  EXPECT_EQ(again.status, 0) << again.err;
  ASSERT_EQ(import(dir.file("once.db"), capture, Through::File).status, 0);

  EXPECT_EQ(holdings(dir.file("grown.db")), holdings(dir.file("once.db")));
  ArchiveFile archive(dir.file("grown.db"));
  // Its name is the one it was first imported under.
  EXPECT_EQ(archive.value("SELECT path FROM captures"), first == Through::File ? capture : "-");
  EXPECT_EQ(archive.value("PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Growths, GrownCapture,
                         ::testing::Combine(::testing::Values(appended(), cutFrameCompleted(), recordCameAfter(),
                                                              exportLineCompleted()),
                                            ::testing::Values(Through::File, Through::Pipe),
                                            ::testing::Values(Through::File, Through::Pipe)),
                         [](const auto& info) {
                           const auto name = [](Through through) { return through == Through::File ? "file" : "pipe"; };
                           return std::get<0>(info.param).name + "_" + name(std::get<1>(info.param)) + "_then_" +
                                  name(std::get<2>(info.param));
                         });

// One run given the capture as it was and as it is, in either order, or the
// same capture twice, keeps each reception once.
TEST(GrownCapture, TwiceInOneRunIsOneCapture) {
  TempDir dir;
  const Growth growth = appended();
  writeBytes(dir.file("during.kss"),
             Bytes(growth.whole.begin(), growth.whole.begin() + static_cast<long>(growth.firstPart)));
  writeBytes(dir.file("after.kss"), growth.whole);
  ASSERT_EQ(runDump({"--db", dir.file("once.db"), "--quiet", dir.file("after.kss")}).status, 0);
  for (const auto& captures : std::vector<std::vector<std::string>>{{"during.kss", "after.kss"},
                                                                   {"after.kss", "after.kss"}}) {
    const std::string db = dir.file(captures[0] + "-" + captures[1] + ".db");
    ASSERT_EQ(runDump({"--db", db, "--quiet", dir.file(captures[0]), dir.file(captures[1])}).status, 0);
    EXPECT_EQ(holdings(db), holdings(dir.file("once.db"))) << captures[0] << " " << captures[1];
  }
}

// The README's "heard / first" question of the archive: each station once,
// with the beacons it heard, after its file was imported during the pass
// and again after it.
TEST(GrownCapture, IsOneStationInTheArchivesAnswers) {
  TempDir dir;
  const std::string db = dir.file("archive.db");
  const Growth growth = appended();
  const std::string capture = dir.file("station.kss");
  writeBytes(capture, Bytes(growth.whole.begin(), growth.whole.begin() + static_cast<long>(growth.firstPart)));
  ASSERT_EQ(runDump({"--db", db, "--quiet", capture, "samples/second-station.kss"}).status, 0);
  writeBytes(capture, growth.whole);
  ASSERT_EQ(runDump({"--db", db, "--quiet", capture}).status, 0);

  ArchiveFile archive(db);
  EXPECT_EQ(archive.rows("SELECT c.path, count(*) AS heard, sum(b.first_reception = r.id) AS first "
                         "FROM receptions AS r JOIN captures AS c ON c.id = r.capture_id "
                         "JOIN beacons AS b ON b.id = r.beacon_id GROUP BY c.id ORDER BY c.id"),
            (std::vector<Row>{{capture, "9", "9"}, {"samples/second-station.kss", "11", "11"}}));
  EXPECT_EQ(archive.value("SELECT max(receptions) FROM beacons"), "1");
}

// An archive made by the first layout, as its program made it: it is read
// as it is, and the first import brings it up to date in the same
// transaction, keeping everything it held.
TEST(ArchiveOfTheFirstLayout, IsReadAndThenBroughtUpToDateByAnImport) {
  TempDir dir;
  const std::string db = dir.file("version1.db");
  std::fclose(std::fopen(db.c_str(), "w"));
  ASSERT_EQ(ArchiveFile(db).errorOf(fileContent(sourceDirectory() + "/tests/archive/fixtures/version1.sql")), "");
  const std::string fresh = dir.file("fresh.db");
  ASSERT_EQ(runDump({"--db", fresh, "--quiet", "samples/pass.kss", "samples/second-station.kss"}).status, 0);

  const DumpRun read = runDump({"--db", db, "--format", "csv"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, runDump({"--db", fresh, "--format", "csv"}).out);
  EXPECT_EQ(ArchiveFile(db).value("PRAGMA user_version"), "1");

  // The first capture again (nothing to add), then one that adds.
  ASSERT_EQ(runDump({"--db", db, "--quiet", "samples/pass.kss", "samples/network-export.txt"}).status, 0);
  ASSERT_EQ(runDump({"--db", fresh, "--quiet", "samples/network-export.txt"}).status, 0);
  ArchiveFile archive(db);
  EXPECT_EQ(archive.value("PRAGMA user_version"), "3");
  EXPECT_EQ(archive.value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(archive.value("SELECT count(*) FROM sqlite_schema WHERE name = 'receptions_of_capture'"), "1");
  // Its outbox, empty, as a new archive has it.
  const std::string outbox = "SELECT group_concat(sql, ';') FROM sqlite_schema WHERE tbl_name = 'forwarding'";
  EXPECT_EQ(archive.value(outbox), ArchiveFile(fresh).value(outbox));
  EXPECT_EQ(archive.value("SELECT count(*) FROM forwarding"), "0");
  EXPECT_EQ(holdings(db), holdings(fresh));
  // A reception stored twice is refused by the archive itself now.
  EXPECT_NE(archive.errorOf("INSERT INTO receptions (beacon_id, capture_id, frame_number) VALUES (1, 1, 1)"), "");
}

}  // namespace
}  // namespace krvl2::testing
