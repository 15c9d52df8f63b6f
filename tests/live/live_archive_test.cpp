// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump --db during a pass, run as a station runs it against a KISS
// server of the test's own: every beacon is in the archive while the session
// still runs, each reception once however the session ends and starts again,
// whatever else writes to the archive meanwhile, and the recorded capture
// imported afterwards adds nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive_file.h"
#include "background_process.h"
#include "csv_rows.h"
#include "capture/kss_reader.h"
#include "kiss_server.h"
#include "pass_frames.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

using namespace std::chrono_literals;

std::size_t csvRowCount(const std::string& out) { return csvRows(out).size(); }

// A value of the archive as another program reads it while the session
// writes; nothing while there is no archive yet.
std::optional<std::string> archived(const std::string& db, const std::string& sql) {
  if (!std::filesystem::exists(db)) return std::nullopt;
  try {
    return ArchiveFile(db).value(sql);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool holdsReceptions(const std::string& db, int count) {
  return archived(db, "SELECT count(*) FROM receptions") == std::to_string(count);
}

// Everything an archive holds: its captures' rows, each reception with its
// beacon, and the beacons' counts.
std::string holdings(const std::string& db) {
  ArchiveFile archive(db);
  std::string text;
  for (const std::string sql :
       {"SELECT id, sha256, path, size, imported_utc, frames_kept, read_failure FROM captures ORDER BY id",
        "SELECT r.capture_id, r.frame_number, b.sequence, r.rx_time_ms, b.receptions FROM receptions AS r "
        "JOIN beacons AS b ON b.id = r.beacon_id ORDER BY r.capture_id, r.frame_number"}) {
    for (const auto& row : archive.rows(sql)) {
      for (const auto& value : row) text += value.value_or("NULL") + " ";
      text += "\n";
    }
  }
  return text;
}

// The satellite's frames of a capture, as the window reads them.
std::vector<std::string> framesOf(const std::string& path) {
  DecoderState state;
  auto capture = ReadKssFile(state, path);
  std::vector<std::string> frames;
  if (capture.isEmpty()) return frames;
  EXPECT_EQ(capture.readAvailableFrames(state), std::nullopt);
  for (std::int32_t i = 0; i < state.SatelliteFrameCount; ++i) frames.emplace_back(state.SatelliteFrames.at(i));
  return frames;
}

std::vector<std::string> archivedFrames(const std::string& db) {
  std::vector<std::string> frames;
  for (const auto& row : ArchiveFile(db).rows("SELECT hex(b.frame) FROM receptions AS r JOIN beacons AS b "
                                              "ON b.id = r.beacon_id ORDER BY r.capture_id, r.frame_number")) {
    std::string text;
    for (std::size_t i = 0; i < row[0]->size(); i += 2) text += row[0]->substr(i, 2) + " ";
    frames.push_back(text);
  }
  return frames;
}

// What krvl2-dump prints, run to its end in `directory`.
std::string dump(const std::string& directory, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = {KRVL2_DUMP};
  all.insert(all.end(), arguments.begin(), arguments.end());
  BackgroundProcess run(all, directory);
  EXPECT_EQ(run.waitForExit(30s), 0) << ::testing::PrintToString(arguments) << run.err();
  return run.out();
}

// An import of captures one of which is being recorded: that one may end in
// a frame still being written, which an import reports as a capture cut
// short.
void importMeanwhile(const std::string& directory, const std::vector<std::string>& captures) {
  std::vector<std::string> all = {KRVL2_DUMP, "--db", "a.db", "--quiet"};
  all.insert(all.end(), captures.begin(), captures.end());
  BackgroundProcess run(all, directory);
  const auto status = run.waitForExit(30s);
  EXPECT_TRUE(status == 0 || (status == 1 && run.err().find(": Read beyond end of file\n") != std::string::npos))
      << run.err();
}

bool running(BackgroundProcess& process) { return !process.waitForExit(0ms); }

class IntoTheArchive : public ::testing::TestWithParam<bool> {};

// With a record, the archive's capture is the recorded file; without, a
// capture named after the modem.
TEST_P(IntoTheArchive, EachBeaconIsInItBeforeTheSessionEnds) {
  const bool recording = GetParam();
  TempDir dir;
  KissServer server;
  std::vector<std::string> arguments = {KRVL2_DUMP, "--kiss-tcp", server.address(), "--db", "a.db", "--format", "csv"};
  if (recording) arguments.insert(arguments.end(), {"--record", "x.kss"});
  BackgroundProcess session(arguments, dir.path());
  ASSERT_TRUE(server.accept(10s));
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(server.send(heardInPass(i)));
    if (i == 2) {
      ASSERT_TRUE(server.send(CaptureBuilder().frame(otherStationFrame("DL1XYZ", "73")).bytes()));
    }
    ASSERT_TRUE(waitUntil([&] { return holdsReceptions(dir.file("a.db"), i); }, 20s)) << session.err();
    ASSERT_TRUE(running(session)) << session.err();
  }
  // Read while the session writes, as a dashboard reads it.
  const std::string readMeanwhile = dump(dir.path(), {"--db", "a.db", "--format", "csv"});
  session.signal(SIGINT);
  ASSERT_EQ(session.waitForExit(10s), 0) << session.err();
  const std::string summary = session.err().substr(session.err().rfind("krvl2-dump: a.db: "));
  EXPECT_EQ(summary, "krvl2-dump: a.db: 3 beacons stored\n");

  // The archive gives back the rows that were shown live, under the name
  // they were shown under.
  EXPECT_EQ(readMeanwhile, session.out());
  EXPECT_EQ(dump(dir.path(), {"--db", "a.db", "--format", "csv"}), session.out());
  ArchiveFile archive(dir.file("a.db"));
  EXPECT_EQ(archive.value("SELECT path || ' ' || frames_kept FROM captures"),
            (recording ? "x.kss" : server.address()) + " 3");
  EXPECT_EQ(archive.value("PRAGMA integrity_check"), "ok");
  if (recording) {
    // The row is the file: importing it adds nothing, changes nothing.
    EXPECT_EQ(archive.value("SELECT size FROM captures"), std::to_string(fileContent(dir.file("x.kss")).size()));
    const std::string before = holdings(dir.file("a.db"));
    dump(dir.path(), {"--db", "a.db", "--quiet", "x.kss"});
    EXPECT_EQ(holdings(dir.file("a.db")), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, IntoTheArchive, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "recorded" : "not_recorded"; });

class KilledDuringABurst : public ::testing::TestWithParam<bool> {};

// Killed at a random moment of a burst, then started again as it was, with
// more beacons: the archive holds each beacon once, with one reception, and
// with a record every frame of the record.
TEST_P(KilledDuringABurst, AndStartedAgainHoldsEachBeaconOnce) {
  const bool recording = GetParam();
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TempDir dir;
  const std::string db = dir.file("a.db");
  KissServer server;
  std::vector<std::string> arguments = {KRVL2_DUMP, "--kiss-tcp", server.address(), "--db", "a.db", "--format", "csv"};
  if (recording) arguments.insert(arguments.end(), {"--record", "x.kss"});
  {
    BackgroundProcess session(arguments, dir.path());
    ASSERT_TRUE(server.accept(10s));
    std::thread burst([&] {
      for (int i = 1; i <= 400; ++i) {
        if (!server.send(heardInPass(i))) break;
        if (i % 10 == 0) std::this_thread::sleep_for(2ms);
      }
    });
    const auto rows = std::uniform_int_distribution<std::size_t>(1, 300)(random);
    const bool printed = waitUntil([&] { return csvRowCount(session.out()) >= rows; }, 30s);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 50)(random)));
    session.signal(SIGKILL);
    session.waitForExit(10s);
    server.disconnect();
    burst.join();
    ASSERT_TRUE(printed) << session.err();
  }
  EXPECT_EQ(archived(db, "PRAGMA integrity_check"), "ok");

  BackgroundProcess again(arguments, dir.path());
  ASSERT_TRUE(server.accept(10s));
  for (int i = 1001; i <= 1010; ++i) ASSERT_TRUE(server.send(heardInPass(i)));
  ASSERT_TRUE(waitUntil([&] { return archived(db, "SELECT count(*) FROM beacons WHERE sequence > 1000") == "10"; },
                        20s))
      << again.err();
  again.signal(SIGINT);
  ASSERT_EQ(again.waitForExit(10s), 0) << again.err();

  ArchiveFile archive(db);
  EXPECT_EQ(archive.value("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(archive.value("SELECT max(receptions) FROM beacons"), "1");
  EXPECT_EQ(archive.value("SELECT count(*) FROM receptions"), archive.value("SELECT count(*) FROM beacons"));
  if (recording) {
    // One capture, the record, whose every frame is a reception.
    EXPECT_EQ(archive.value("SELECT count(*) || ' ' || path FROM captures"), "1 x.kss");
    EXPECT_EQ(archivedFrames(db), framesOf(dir.file("x.kss")));
    const std::string before = holdings(db);
    dump(dir.path(), {"--db", "a.db", "--quiet", "x.kss"});
    EXPECT_EQ(holdings(db), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, KilledDuringABurst, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "recorded" : "not_recorded"; });

// Another program holds the archive's write lock for a while: the rows go
// on being printed, the session says once that it waits, readers still
// read, and the beacons reach the archive once it is free.
TEST(IntoABusyArchive, BeaconsWaitAndNoneIsLost) {
  TempDir dir;
  const std::string db = dir.file("a.db");
  std::filesystem::copy_file(std::string(KRVL2_SOURCE_DIR) + "/samples/pass.kss", dir.file("pass.kss"));
  dump(dir.path(), {"--db", "a.db", "--quiet", "pass.kss"});
  ArchiveFile otherWriter(db);
  ASSERT_EQ(otherWriter.errorOf("BEGIN IMMEDIATE"), "");

  KissServer server;
  BackgroundProcess session({KRVL2_DUMP, "--kiss-tcp", server.address(), "--db", "a.db", "--format", "csv"},
                            dir.path());
  ASSERT_TRUE(server.accept(10s));
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(server.send(heardInPass(i)));
  ASSERT_TRUE(waitUntil([&] { return csvRowCount(session.out()) == 3; }, 10s)) << session.err();
  const std::string waiting = "krvl2-dump: a.db: another program is writing to it; the beacons wait for it in memory\n";
  ASSERT_TRUE(waitUntil([&] { return session.err() == waiting; }, 10s)) << session.err();
  EXPECT_EQ(csvRowCount(dump(dir.path(), {"--db", "a.db", "--format", "csv"})), 13u);
  ASSERT_TRUE(server.send(heardInPass(4)));
  ASSERT_TRUE(waitUntil([&] { return csvRowCount(session.out()) == 4; }, 10s)) << session.err();

  ASSERT_EQ(otherWriter.errorOf("COMMIT"), "");
  ASSERT_TRUE(waitUntil([&] { return holdsReceptions(db, 13 + 4); }, 20s)) << session.err();
  session.signal(SIGINT);
  ASSERT_EQ(session.waitForExit(10s), 0) << session.err();
  const std::string err = session.err();
  EXPECT_EQ(err.find(waiting), err.rfind(waiting)) << err;
  EXPECT_NE(err.find("krvl2-dump: a.db: 4 beacons stored, after waiting "), std::string::npos) << err;
}

// An archive that refuses what the session stores (as a full disk would):
// the beacons wait in memory and are tried again, said once; stored once it
// takes them, or, when it never does, counted as lost to it at the end and
// the session fails, the record holding them all the same.
TEST(IntoAFailingArchive, BeaconsWaitUntilItTakesThemOrTheSessionFails) {
  TempDir dir;
  const std::string db = dir.file("a.db");
  for (const bool recovers : {true, false}) {
    SCOPED_TRACE(recovers ? "recovers" : "never recovers");
    std::filesystem::remove(db);
    std::filesystem::remove(dir.file("x.kss"));
    KissServer server;
    BackgroundProcess session(
        {KRVL2_DUMP, "--kiss-tcp", server.address(), "--record", "x.kss", "--db", "a.db", "--format", "csv"},
        dir.path());
    ASSERT_TRUE(server.accept(10s));
    ASSERT_TRUE(server.send(heardInPass(1)));
    ASSERT_TRUE(waitUntil([&] { return holdsReceptions(db, 1); }, 20s)) << session.err();
    ArchiveFile(db).errorOf("CREATE TRIGGER no_room BEFORE INSERT ON receptions BEGIN SELECT RAISE(ABORT, 'no room'); END");
    for (int i = 2; i <= 4; ++i) ASSERT_TRUE(server.send(heardInPass(i)));
    const std::string failing = "krvl2-dump: a.db: no room; the beacons wait in memory and are tried again\n";
    ASSERT_TRUE(waitUntil([&] { return session.err().find(failing) != std::string::npos; }, 20s)) << session.err();
    ASSERT_TRUE(waitUntil([&] { return csvRowCount(session.out()) == 4; }, 10s)) << session.err();
    if (recovers) {
      ArchiveFile(db).errorOf("DROP TRIGGER no_room");
      ASSERT_TRUE(waitUntil([&] { return holdsReceptions(db, 4); }, 20s)) << session.err();
    }
    session.signal(SIGINT);
    ASSERT_EQ(session.waitForExit(30s), recovers ? 0 : 1) << session.err();
    const std::string err = session.err();
    EXPECT_EQ(err.find(failing), err.rfind(failing)) << err;
    if (recovers) {
      EXPECT_NE(err.find("krvl2-dump: a.db: written to again\n"), std::string::npos) << err;
      EXPECT_NE(err.find("krvl2-dump: a.db: 4 beacons stored\n"), std::string::npos) << err;
    } else {
      EXPECT_NE(err.find("krvl2-dump: a.db: 1 beacon stored\nkrvl2-dump: a.db: 3 beacons could not be stored (no room)\n"),
                std::string::npos)
          << err;
      EXPECT_EQ(framesOf(dir.file("x.kss")).size(), 4u);
    }
  }
}

// A live session, an import of other captures and an import of the very
// capture being recorded, all at once into one archive: each reception once.
TEST(IntoTheArchive, BesideImportsOfOtherCapturesAndOfItsOwnRecord) {
  TempDir dir;
  const std::string db = dir.file("a.db");
  for (const char* sample : {"pass.kss", "second-station.kss"}) {
    std::filesystem::copy_file(std::string(KRVL2_SOURCE_DIR) + "/samples/" + sample, dir.file(sample));
  }
  KissServer server;
  BackgroundProcess session(
      {KRVL2_DUMP, "--kiss-tcp", server.address(), "--record", "x.kss", "--db", "a.db", "--format", "csv"},
      dir.path());
  ASSERT_TRUE(server.accept(10s));
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(server.send(heardInPass(i)));
  ASSERT_TRUE(waitUntil([&] { return holdsReceptions(db, 5); }, 20s)) << session.err();

  std::thread more([&] {
    for (int i = 6; i <= 60; ++i) {
      server.send(heardInPass(i));
      std::this_thread::sleep_for(10ms);
    }
  });
  importMeanwhile(dir.path(), {"pass.kss", "x.kss", "second-station.kss"});
  importMeanwhile(dir.path(), {"x.kss"});
  more.join();
  ASSERT_TRUE(waitUntil([&] { return holdsReceptions(db, 60 + 13 + 11); }, 20s))
      << archived(db, "SELECT count(*) FROM receptions").value_or("") << session.err();
  session.signal(SIGINT);
  ASSERT_EQ(session.waitForExit(10s), 0) << session.err();

  ArchiveFile archive(db);
  EXPECT_EQ(archive.value("SELECT count(*) FROM captures"), "3");
  EXPECT_EQ(archive.value("SELECT count(*) || ' ' || min(frame_number) || ' ' || max(frame_number) FROM receptions "
                          "WHERE capture_id = (SELECT id FROM captures WHERE path = 'x.kss')"),
            "60 1 60");
  EXPECT_EQ(archivedFrames(db).size(), 84u);
  EXPECT_EQ(archive.value("PRAGMA integrity_check"), "ok");
  const std::string before = holdings(db);
  dump(dir.path(), {"--db", "a.db", "--quiet", "x.kss"});
  EXPECT_EQ(holdings(db), before);
}

// A capture another program writes, partly imported before: followed into
// the archive, each of its beacons is in it once; cut to nothing and written
// anew, it is a capture of its own.
TEST(FollowedIntoTheArchive, IsOneCaptureUntilItIsWrittenAnew) {
  TempDir dir;
  const std::string db = dir.file("a.db");
  CaptureBuilder pass;
  for (int i = 1; i <= 8; ++i) {
    pass.timestamp(kPass + 45000u * static_cast<unsigned>(i)).frame(passBeacon(i));
    if (i == 3) pass.frame(otherStationFrame("DL1XYZ", "hello"));
  }
  const Bytes& whole = pass.bytes();
  const std::size_t half = whole.size() / 2;
  const auto append = [&](std::size_t from, std::size_t to) {
    std::FILE* file = std::fopen(dir.file("pass.kss").c_str(), "ab");
    std::fwrite(whole.data() + from, 1, to - from, file);
    std::fclose(file);
  };
  append(0, half);
  BackgroundProcess({KRVL2_DUMP, "--db", "a.db", "--quiet", "pass.kss"}, dir.path()).waitForExit(30s);
  const std::size_t importedBefore = std::stoul(archived(db, "SELECT count(*) FROM receptions").value_or("0"));
  ASSERT_GT(importedBefore, 0u);
  ASSERT_LT(importedBefore, 8u);

  BackgroundProcess session({KRVL2_DUMP, "--follow", "pass.kss", "--db", "a.db", "--format", "csv"}, dir.path());
  ASSERT_TRUE(waitUntil([&] { return csvRowCount(session.out()) == importedBefore; }, 10s)) << session.err();
  for (std::size_t at = half; at < whole.size(); at += 7) append(at, std::min(at + 7, whole.size()));
  ASSERT_TRUE(waitUntil([&] { return holdsReceptions(db, 8); }, 20s)) << session.err();
  const std::string before = holdings(db);
  dump(dir.path(), {"--db", "a.db", "--quiet", "pass.kss"});
  EXPECT_EQ(holdings(db), before);

  ASSERT_EQ(::truncate(dir.file("pass.kss").c_str(), 0), 0);
  ASSERT_TRUE(waitUntil([&] { return session.err().find("truncated") != std::string::npos; }, 10s));
  CaptureBuilder().timestamp(kPass + 3600000).frame(passBeacon(99)).writeTo(dir.file("next.kss"));
  const std::string next = fileContent(dir.file("next.kss"));
  std::FILE* file = std::fopen(dir.file("pass.kss").c_str(), "ab");
  std::fwrite(next.data(), 1, next.size(), file);
  std::fclose(file);
  ASSERT_TRUE(waitUntil([&] { return holdsReceptions(db, 9); }, 20s)) << session.err();
  session.signal(SIGINT);
  ASSERT_EQ(session.waitForExit(10s), 0) << session.err();

  ArchiveFile archive(db);
  EXPECT_EQ(archive.value("SELECT group_concat(frames_kept, ' ') FROM (SELECT frames_kept FROM captures ORDER BY id)"),
            "8 1");
  EXPECT_EQ(archive.value("SELECT max(receptions) FROM beacons"), "1");
}

// A record that lost its end after the archive had it (as a power cut, or
// an old copy put back, may make it): the archive keeps what it had, and the
// session goes on without storing a reception twice, and says so.
TEST(RecordThatLostItsEnd, StoresNoReceptionTwice) {
  TempDir dir;
  const std::string db = dir.file("a.db");
  const std::vector<std::string> arguments = {KRVL2_DUMP, "--kiss-tcp", "", "--record", "x.kss", "--db", "a.db",
                                              "--format", "csv"};
  KissServer server;
  auto withServer = arguments;
  withServer[2] = server.address();
  {
    BackgroundProcess session(withServer, dir.path());
    ASSERT_TRUE(server.accept(10s));
    for (int i = 1; i <= 6; ++i) ASSERT_TRUE(server.send(heardInPass(i)));
    ASSERT_TRUE(waitUntil([&] { return holdsReceptions(db, 6); }, 20s)) << session.err();
    session.signal(SIGINT);
    ASSERT_EQ(session.waitForExit(10s), 0) << session.err();
    server.disconnect();
  }
  std::size_t firstThree = 0;
  for (int i = 1; i <= 3; ++i) firstThree += heardInPass(i).size();
  ASSERT_EQ(::truncate(dir.file("x.kss").c_str(), static_cast<off_t>(firstThree)), 0);

  BackgroundProcess session(withServer, dir.path());
  ASSERT_TRUE(server.accept(10s));
  for (int i = 7; i <= 8; ++i) ASSERT_TRUE(server.send(heardInPass(i)));
  ASSERT_TRUE(waitUntil([&] { return holdsReceptions(db, 8); }, 20s)) << session.err();
  session.signal(SIGINT);
  ASSERT_EQ(session.waitForExit(10s), 0) << session.err();
  EXPECT_NE(session.err().find("krvl2-dump: x.kss: holds 3 beacons less than the archive's capture of it"),
            std::string::npos)
      << session.err();

  ArchiveFile archive(db);
  EXPECT_EQ(archive.value("SELECT count(*) || ' ' || sum(receptions) FROM beacons"), "8 8");
  EXPECT_EQ(archive.value("SELECT group_concat(frames_kept, ' ') FROM (SELECT frames_kept FROM captures ORDER BY id)"),
            "6 5");
  const std::string before = holdings(db);
  dump(dir.path(), {"--db", "a.db", "--quiet", "x.kss"});
  EXPECT_EQ(holdings(db), before);
}

TEST(IntoTheArchive, NeverOfTheCaptureItself) {
  TempDir dir;
  CaptureBuilder().frame(passBeacon(1)).writeTo(dir.file("pass.kss"));
  KissServer server;
  const struct {
    std::vector<std::string> arguments;
    std::string capture;
    std::string archive;
  } cases[] = {
      {{"--follow", "pass.kss", "--db", "./pass.kss"}, "pass.kss", "./pass.kss"},
      {{"--kiss-tcp", server.address(), "--record", "pass.kss", "--db", "pass.kss"}, "pass.kss", "pass.kss"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {KRVL2_DUMP};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    BackgroundProcess session(arguments, dir.path());
    EXPECT_EQ(session.waitForExit(10s), 2);
    EXPECT_EQ(session.err(), "krvl2-dump: the capture " + c.capture + " is the archive " + c.archive +
                                 "; choose another file\n");
  }
  const Bytes capture = CaptureBuilder().frame(passBeacon(1)).bytes();
  EXPECT_EQ(fileContent(dir.file("pass.kss")), std::string(capture.begin(), capture.end()));
}

}  // namespace
}  // namespace krvl2::testing
