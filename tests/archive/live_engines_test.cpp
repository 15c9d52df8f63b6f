// SPDX-License-Identifier: GPL-3.0-or-later
// A live pass and forwarding on both engines: krvl2-dump --kiss-tcp against
// a KISS server of the test's own stores each beacon as it arrives, in an
// archive file and in a PostgreSQL database alike, across a kill and a
// database server that goes away for a while; the outbox of --forward is
// kept in either, against a satellite team's server of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "background_process.h"
#include "csv_rows.h"
#include "kiss_server.h"
#include "run_dump.h"
#include "sids_server.h"
#include "pass_frames.h"
#include "support/capture_builder.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"
#include "test_archive.h"

namespace krvl2::testing {
namespace {

using namespace std::chrono_literals;

// A value of the archive as another program reads it meanwhile; "" while it
// cannot be read (there is none yet, the server is down).
std::string readMeanwhile(const TestArchive& archive, const std::string& sql) {
  if (archive.engine() == Engine::Sqlite && !std::filesystem::exists(archive.location())) return "";
  try {
    return archive.value(sql);
  } catch (const std::exception&) {
    return "";
  }
}

std::string joined(const std::vector<Row>& rows) {
  std::string text;
  for (const Row& row : rows) {
    if (!text.empty()) text += "; ";
    for (std::size_t i = 0; i < row.size(); ++i) text += (i ? " " : "") + row[i].value_or("NULL");
  }
  return text;
}

class LiveIntoEither : public ::testing::TestWithParam<std::tuple<Engine, bool>> {};

// Each beacon is in the archive while the session runs; killed and started
// again, the session goes on where it was, each beacon once; with a record,
// the archive's capture is the recorded file, which an import then leaves
// as it is.
TEST_P(LiveIntoEither, EachBeaconIsStoredAsItArrivesAndOnceAcrossAKill) {
  const auto [engine, recording] = GetParam();
  TempDir dir;
  const TestArchive archive(engine, dir);
  KissServer server;
  std::vector<std::string> arguments = {KRVL2_DUMP,         "--kiss-tcp", server.address(), "--db",
                                        archive.location(), "--format",   "csv"};
  if (recording) arguments.insert(arguments.end(), {"--record", "x.kss"});
  const auto stored = [&](int count) {
    return readMeanwhile(archive, "SELECT count(*) FROM receptions") == std::to_string(count);
  };
  {
    BackgroundProcess session(arguments, dir.path());
    ASSERT_TRUE(server.accept(10s));
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(server.send(heardInPass(i)));
      if (i == 2) {
        ASSERT_TRUE(server.send(CaptureBuilder().frame(otherStationFrame("DL1XYZ", "73")).bytes()));
      }
      ASSERT_TRUE(waitUntil([&] { return stored(i); }, 20s)) << session.err();
    }
    ASSERT_TRUE(waitUntil([&] { return csvRows(session.out()).size() == 3; }, 10s)) << session.err();
    // Read while the session writes, as a dashboard reads it.
    EXPECT_EQ(csvRows(runDump({"--db", archive.location(), "--format", "csv"}).out), csvRows(session.out()));
    session.signal(SIGKILL);
    session.waitForExit(10s);
    server.disconnect();
  }
  BackgroundProcess again(arguments, dir.path());
  ASSERT_TRUE(server.accept(10s));
  for (int i = 4; i <= 5; ++i) ASSERT_TRUE(server.send(heardInPass(i)));
  ASSERT_TRUE(waitUntil([&] { return stored(5); }, 20s)) << again.err();
  again.signal(SIGINT);
  ASSERT_EQ(again.waitForExit(10s), 0) << again.err();
  const std::string err = again.err();
  EXPECT_EQ(err.substr(err.rfind("krvl2-dump: ")), "krvl2-dump: " + archive.location() + ": 2 beacons stored\n");

  EXPECT_EQ(joined(archive.rows("SELECT sequence, receptions FROM beacons ORDER BY sequence")),
            "1 1; 2 1; 3 1; 4 1; 5 1");
  if (!recording) {
    // Each session a capture named after the modem.
    EXPECT_EQ(joined(archive.rows("SELECT path, frames_kept FROM captures ORDER BY id")),
              server.address() + " 3; " + server.address() + " 2");
    return;
  }
  const std::string size = std::to_string(fileContent(dir.file("x.kss")).size());
  EXPECT_EQ(joined(archive.rows("SELECT path, frames_kept, size FROM captures")), "x.kss 5 " + size);
  const std::string before = archive.holdings();
  const DumpRun import = runDump({"--db", archive.location(), "--quiet", "x.kss"}, inDirectory(dir.path()));
  EXPECT_EQ(import.status, 0) << import.err;
  EXPECT_EQ(archive.holdings(), before);
}

INSTANTIATE_TEST_SUITE_P(Sessions, LiveIntoEither,
                         ::testing::Combine(::testing::Values(Engine::Sqlite, Engine::Postgres), ::testing::Bool()),
                         [](const auto& info) {
                           return nameOf(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_recorded" : "_not_recorded");
                         });

// The database server is away when the session starts, and goes away
// again during the pass (it crashed, it restarted): the rows go on being
// printed and recorded, the beacons wait in memory, each reason said once,
// and go in when it is back, over a connection made anew.
TEST(LiveIntoPostgres, BeaconsWaitWhileTheServerIsAwayAndGoInWhenItIsBack) {
  TempDir dir;
  PgServer database(true);  // of its own, which this test stops as a crash would
  const std::string uri = database.uri("postgres");
  const auto stored = [&](int count) {
    try {
      return database.value("postgres", "SELECT count(*) FROM krvl2.receptions") == std::to_string(count);
    } catch (const std::exception&) {
      return false;
    }
  };
  const std::string waiting = "; the beacons wait in memory and are tried again\n";
  database.stop();
  KissServer server;
  BackgroundProcess session({KRVL2_DUMP, "--kiss-tcp", server.address(), "--record", "x.kss", "--db", uri,
                             "--format", "csv"},
                            dir.path());
  ASSERT_TRUE(waitUntil([&] { return session.err().find(waiting) != std::string::npos; }, 20s)) << session.err();
  ASSERT_TRUE(server.accept(10s)) << session.err();
  ASSERT_TRUE(server.send(heardInPass(1)));
  ASSERT_TRUE(waitUntil([&] { return csvRows(session.out()).size() == 1; }, 10s)) << session.err();
  database.start();
  ASSERT_TRUE(waitUntil([&] { return stored(1); }, 30s)) << session.err();

  database.stop();
  for (int i = 2; i <= 3; ++i) ASSERT_TRUE(server.send(heardInPass(i)));
  ASSERT_TRUE(waitUntil([&] { return csvRows(session.out()).size() == 3; }, 10s)) << session.err();
  ASSERT_TRUE(waitUntil([&] { return session.err().rfind(waiting) > session.err().find(waiting); }, 20s))
      << session.err();
  database.start();
  ASSERT_TRUE(waitUntil([&] { return stored(3); }, 30s)) << session.err();
  ASSERT_TRUE(server.send(heardInPass(4)));
  ASSERT_TRUE(waitUntil([&] { return stored(4); }, 20s)) << session.err();
  session.signal(SIGINT);
  ASSERT_EQ(session.waitForExit(10s), 0) << session.err();
  // No reason is said twice in a row.
  const std::string err = session.err();
  std::string previous;
  for (std::size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = err.substr(at, end - at);
    EXPECT_NE(line, previous) << err;
    previous = line;
  }
  EXPECT_NE(err.find("krvl2-dump: " + uri + ": written to again\n"), std::string::npos) << err;
  EXPECT_NE(err.find("krvl2-dump: " + uri + ": 4 beacons stored\n"), std::string::npos) << err;
  EXPECT_EQ(database.value("postgres", "SELECT path || ' ' || frames_kept || ' ' || size FROM krvl2.captures"),
            "x.kss 4 " + std::to_string(fileContent(dir.file("x.kss")).size()));
}

// Killed at a random moment of a burst, perhaps in the middle of a merge,
// then started again as it was, with more beacons: each beacon once, with
// one reception, and the record's every frame a reception of its capture.
TEST(LiveIntoPostgres, KilledDuringABurstAndStartedAgainHoldsEachBeaconOnce) {
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TempDir dir;
  const TestArchive archive(Engine::Postgres, dir);
  KissServer server;
  const std::vector<std::string> arguments = {KRVL2_DUMP, "--kiss-tcp", server.address(), "--record", "x.kss",
                                              "--db",     archive.location(), "--format", "csv"};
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
    const bool printed = waitUntil([&] { return csvRows(session.out()).size() >= rows; }, 30s);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 50)(random)));
    session.signal(SIGKILL);
    session.waitForExit(10s);
    server.disconnect();
    burst.join();
    ASSERT_TRUE(printed) << session.err();
  }
  BackgroundProcess again(arguments, dir.path());
  ASSERT_TRUE(server.accept(10s));
  for (int i = 1001; i <= 1010; ++i) ASSERT_TRUE(server.send(heardInPass(i)));
  ASSERT_TRUE(waitUntil(
      [&] { return readMeanwhile(archive, "SELECT count(*) FROM beacons WHERE sequence > 1000") == "10"; }, 20s))
      << again.err();
  again.signal(SIGINT);
  ASSERT_EQ(again.waitForExit(10s), 0) << again.err();

  const std::string recorded = std::to_string(csvRows(runDump({"--format", "csv", dir.file("x.kss")}).out).size());
  EXPECT_EQ(archive.value("SELECT max(receptions) FROM beacons"), "1");
  EXPECT_EQ(archive.value("SELECT count(*) FROM receptions"), recorded);
  EXPECT_EQ(archive.value("SELECT count(*) FROM beacons"), recorded);
  EXPECT_EQ(joined(archive.rows("SELECT path, frames_kept FROM captures")), "x.kss " + recorded);
  const std::string before = archive.holdings();
  EXPECT_EQ(runDump({"--db", archive.location(), "--quiet", "x.kss"}, inDirectory(dir.path())).status, 0);
  EXPECT_EQ(archive.holdings(), before);
}

class ForwardingFromEither : public ::testing::TestWithParam<Engine> {};

// The outbox in either archive: each timed beacon of a capture sent once, a
// refusal kept with the server's answer and never sent again, and the
// beacons of a live session sent as they arrive.
TEST_P(ForwardingFromEither, EachTimedBeaconIsSentOnceAndARefusalIsKept) {
  TempDir dir;
  const TestArchive archive(GetParam(), dir);
  const std::string refused = hexOf(passBeacon(2));
  SidsServer server([&](const std::string& target) {
    SidsReply reply;
    if (target.find(refused) != std::string::npos) {
      reply.status = 400;
      reply.text = "bad frame";
    }
    return reply;
  });
  CaptureBuilder()
      .timestamp(kPass + 1000)
      .frame(passBeacon(1))
      .timestamp(kPass + 2000)
      .frame(passBeacon(2))
      .timestamp(kPass + 3000)
      .frame(passBeacon(3))
      .frame(passBeacon(4))  // no time stamp of its own
      .writeTo(dir.file("x.kss"));
  const std::vector<std::string> station = {"--forward", server.url(), "--norad-id", "99999", "--callsign", "DL0ABC"};
  std::vector<std::string> import = {"--db", archive.location(), "--quiet", "x.kss"};
  import.insert(import.end(), station.begin(), station.end());
  const DumpRun run = runDump(import, inDirectory(dir.path()));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "krvl2-dump: " + server.url() +
                         ": refused the frame received at 2019-01-01T10:00:02.000Z (HTTP 400: bad frame); it is "
                         "not sent again\nkrvl2-dump: " +
                         server.url() + ": 2 sent, 1 refused\n" +
                         "krvl2-dump: 1 beacon without a reception time not forwarded\n");
  const std::string outbox =
      "SELECT r.frame_number, f.state, f.tries, f.http_status, f.answer FROM forwarding AS f "
      "JOIN receptions AS r ON r.id = f.reception_id ORDER BY r.capture_id, r.frame_number";
  EXPECT_EQ(joined(archive.rows(outbox)),
            "1 sent 1 201 HTTP 201: accepted; 2 refused 1 400 HTTP 400: bad frame; 3 sent 1 201 HTTP 201: accepted");
  EXPECT_EQ(runDump(import, inDirectory(dir.path())).status, 0);
  EXPECT_EQ(server.requests().size(), 3u);

  KissServer modem;
  std::vector<std::string> live = {KRVL2_DUMP, "--kiss-tcp", modem.address(), "--db", archive.location(), "--quiet"};
  live.insert(live.end(), station.begin(), station.end());
  BackgroundProcess session(live, dir.path());
  ASSERT_TRUE(modem.accept(10s));
  ASSERT_TRUE(modem.send(heardInPass(7)));
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 4; }, 20s)) << session.err();
  EXPECT_NE(server.requests().back().find(hexOf(passBeacon(7))), std::string::npos);
  session.signal(SIGINT);
  ASSERT_EQ(session.waitForExit(20s), 0) << session.err();
  EXPECT_NE(session.err().find("krvl2-dump: " + server.url() + ": 1 sent, 0 refused\n"), std::string::npos)
      << session.err();
}

// Stations that share an archive each forward the beacons they received,
// under their own callsign, and only those: what one of them could not send
// waits for it, not for the next station that forwards.
TEST(ForwardingFromASharedArchive, EachStationSendsItsOwnReceptions) {
  TempDir dir;
  const TestArchive archive(Engine::Postgres, dir);
  SidsServer team;
  CaptureBuilder().timestamp(kPass + 1000).frame(passBeacon(1)).timestamp(kPass + 2000).frame(passBeacon(2)).writeTo(dir.file("a.kss"));
  CaptureBuilder().timestamp(kPass + 3000).frame(passBeacon(3)).timestamp(kPass + 4000).frame(passBeacon(4)).writeTo(dir.file("b.kss"));
  const auto station = [&](const std::string& callsign, const std::string& capture) {
    return std::vector<std::string>{"--db",       archive.location(), "--quiet",    capture,   "--forward",
                                    team.url(),   "--norad-id",       "99999",      "--callsign", callsign};
  };

  // The first station's server is away: its beacons wait when it stops.
  team.goDown();
  std::vector<std::string> first = station("DL0AAA", "a.kss");
  first.insert(first.begin(), KRVL2_DUMP);
  {
    BackgroundProcess run(first, dir.path());
    // Tried once each: the run forwards, and a stop ends it as it should.
    ASSERT_TRUE(waitUntil(
        [&] { return readMeanwhile(archive, "SELECT count(*) FROM forwarding WHERE tries > 0") == "2"; }, 20s))
        << run.err();
    run.signal(SIGINT);
    ASSERT_EQ(run.waitForExit(20s), 0) << run.err();
    EXPECT_NE(run.err().find(": 0 sent, 0 refused, 2 wait to be sent by a later run\n"), std::string::npos)
        << run.err();
  }
  team.comeBack();
  const DumpRun second = runDump(station("DL0BBB", "b.kss"), inDirectory(dir.path()));
  EXPECT_EQ(second.err, "krvl2-dump: " + team.url() + ": 2 sent, 0 refused\n");
  const DumpRun again = runDump(station("DL0AAA", "a.kss"), inDirectory(dir.path()));
  EXPECT_EQ(again.err, "krvl2-dump: " + team.url() + ": 2 sent, 0 refused\n");

  EXPECT_EQ(team.values("source"), (std::vector<std::string>{"DL0BBB", "DL0BBB", "DL0AAA", "DL0AAA"}));
  // The waiting ones in any order.
  std::vector<std::string> frames = team.values("frame");
  ASSERT_EQ(frames.size(), 4u);
  std::sort(frames.begin() + 2, frames.end());
  EXPECT_EQ(frames, (std::vector<std::string>{hexOf(passBeacon(3)), hexOf(passBeacon(4)), hexOf(passBeacon(1)), hexOf(passBeacon(2))}));
}

INSTANTIATE_TEST_SUITE_P(Engines, ForwardingFromEither, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
}  // namespace krvl2::testing
