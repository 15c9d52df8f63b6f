// SPDX-License-Identifier: GPL-3.0-or-later
// A PostgreSQL archive shared by many stations: imports at once, a server
// that goes away in the middle of one, roles without the rights an archive
// needs, a schema of the same name that is something else, and passwords
// that are never printed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <string>
#include <vector>

#include "run_dump.h"
#include "sids_server.h"
#include "support/capture_builder.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

const std::uint64_t kTen = unixMillis(2019, 1, 1, 10, 0, 0);

Bytes beacon(int sequence) { return satelliteFrame().withSequence(static_cast<std::uint16_t>(sequence)).bytes(); }

std::string databaseOf(const std::string& uri) { return uri.substr(uri.rfind('/') + 1); }

// Eight stations import at the same moment, each its own capture (beacons
// that overlap with its neighbours') and the same club capture: every beacon
// once, every reception once, the club's capture once.
TEST(PostgresArchive, EightImportersAtOnceCountExactly) {
  TempDir dir;
  PgServer& server = sharedPgServer();
  const std::string uri = server.newDatabase();
  const std::string database = databaseOf(uri);
  constexpr int kStations = 8;
  constexpr int kEach = 400;
  constexpr int kStep = 100;
  CaptureBuilder club;
  for (int s = 1; s <= 50; ++s) club.timestamp(kTen + static_cast<std::uint64_t>(s) * 1000 - 500).frame(beacon(s));
  club.writeTo(dir.file("club.kss"));
  for (int station = 0; station < kStations; ++station) {
    CaptureBuilder capture;
    for (int s = station * kStep + 1; s <= station * kStep + kEach; ++s) {
      // Station 3 hears every beacon first.
      const std::uint64_t delay = station == 3 ? 0 : 10 + static_cast<std::uint64_t>(station);
      capture.timestamp(kTen + static_cast<std::uint64_t>(s) * 1000 + delay).frame(beacon(s));
    }
    capture.writeTo(dir.file("station" + std::to_string(station) + ".kss"));
  }
  std::vector<std::future<DumpRun>> runs;
  for (int station = 0; station < kStations; ++station) {
    runs.push_back(std::async(std::launch::async, [&, station] {
      return runDump({"--db", uri, "--quiet", dir.file("station" + std::to_string(station) + ".kss"),
                      dir.file("club.kss")});
    }));
  }
  for (auto& run : runs) {
    const DumpRun done = run.get();
    EXPECT_EQ(done.status, 0) << done.err;
    // Nothing but, when one waited long for the others, that it waited.
    EXPECT_EQ(replaced(done.err, "krvl2-dump: " + uri + ": another program is writing into the archive; waiting "
                                                        "until it is done\n", ""), "");
  }

  const int beacons = (kStations - 1) * kStep + kEach;
  const int receptions = kStations * kEach + 50;
  EXPECT_EQ(server.value(database, "SELECT count(*) FROM krvl2.captures"), std::to_string(kStations + 1));
  EXPECT_EQ(server.value(database, "SELECT count(*) || ' ' || sum(receptions) FROM krvl2.beacons"),
            std::to_string(beacons) + " " + std::to_string(receptions));
  EXPECT_EQ(server.value(database, "SELECT count(*) FROM krvl2.receptions"), std::to_string(receptions));
  // Each beacon counts the receptions it has, and its first is the earliest.
  EXPECT_EQ(server.value(database,
                         "SELECT count(*) FROM krvl2.beacons AS b WHERE b.receptions <> "
                         "(SELECT count(*) FROM krvl2.receptions AS r WHERE r.beacon_id = b.id) OR "
                         "b.first_reception <> (SELECT r.id FROM krvl2.receptions AS r WHERE r.beacon_id = b.id "
                         "ORDER BY r.rx_time_ms, r.id LIMIT 1)"),
            "0");
  EXPECT_EQ(server.value(database, "SELECT count(*) FROM krvl2.telemetry AS t JOIN krvl2.beacons AS b ON "
                                   "upper(encode(b.frame, 'hex')) = t.hex JOIN krvl2.receptions AS r ON "
                                   "r.id = b.first_reception JOIN krvl2.captures AS c ON c.id = r.capture_id "
                                   "WHERE c.path LIKE '%station3.kss'"),
            std::to_string(kEach));
}

// The server stops while a capture streams in: nothing of it is kept, the
// message says so, and the same import again once the server is back
// completes it.
TEST(PostgresArchive, AServerStoppedInTheMiddleOfAnImportLeavesTheCaptureOut) {
  TempDir dir;
  PgServer server;  // of its own: this test stops it
  const std::string uri = server.uri("postgres");
  ASSERT_EQ(runDump({"--db", uri, "--quiet", "samples/pass.kss"}).status, 0);

  CaptureBuilder capture;
  for (int s = 1; s <= 20000; ++s) capture.timestamp(kTen + static_cast<std::uint64_t>(s) * 1000).frame(beacon(s));
  const Bytes bytes = capture.bytes();
  const std::string fifo = dir.file("live.kss");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto run = std::async(std::launch::async, [&] { return runDump({"--db", uri, "--quiet", fifo}); });
  const int writer = ::open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  // More than one block of rows has gone to the server.
  const std::size_t half = bytes.size() / 2;
  ASSERT_EQ(::write(writer, bytes.data(), half), static_cast<ssize_t>(half));
  ::usleep(300000);
  server.stop();
  // krvl2-dump may stop reading once it has lost its server.
  ::signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] const auto rest = ::write(writer, bytes.data() + half, bytes.size() - half);
  ::close(writer);
  const DumpRun cut = run.get();
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("krvl2-dump: " + uri + ": the connection to the database was lost ("), std::string::npos)
      << cut.err;
  EXPECT_NE(cut.err.find("; " + fifo + " was not imported\n"), std::string::npos) << cut.err;

  server.start();
  EXPECT_EQ(server.value("postgres", "SELECT count(*) || ' ' || sum(frames_kept) FROM krvl2.captures"), "1 13");
  EXPECT_EQ(server.value("postgres", "SELECT count(*) FROM krvl2.receptions"), "13");
  capture.writeTo(dir.file("whole.kss"));
  const DumpRun again = runDump({"--db", uri, "--quiet", dir.file("whole.kss")});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(server.value("postgres", "SELECT count(*) FROM krvl2.receptions"), "20013");
}

// A capture read from a pipe that grows a capture which another station
// imports, or grows, while the pipe is still being read: it grows that
// capture as it is when the pipe ends, each reception once.
TEST(PostgresArchive, APipeGrowsACaptureThatAnotherImportChangedMeanwhile) {
  PgServer& server = sharedPgServer();
  const auto capture = [](int frames) {
    CaptureBuilder builder;
    for (int s = 1; s <= frames; ++s) builder.timestamp(kTen + static_cast<std::uint64_t>(s) * 1000).frame(beacon(s));
    return builder;
  };
  struct Case {
    const char* name;
    int before;     // frames of the capture in the archive before the pipe begins (0: none)
    int meanwhile;  // of the same capture imported while the pipe is read
  };
  for (const Case c : {Case{"imported meanwhile", 0, 20}, Case{"grown meanwhile", 10, 20}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string uri = server.newDatabase();
    const std::string database = databaseOf(uri);
    if (c.before > 0) {
      capture(c.before).writeTo(dir.file("before.kss"));
      ASSERT_EQ(runDump({"--db", uri, "--quiet", dir.file("before.kss")}).status, 0);
    }
    capture(c.meanwhile).writeTo(dir.file("meanwhile.kss"));
    const Bytes whole = capture(30).bytes();
    const std::string fifo = dir.file("pipe.kss");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto piped = std::async(std::launch::async, [&] { return runDump({"--db", uri, "--quiet", fifo}); });
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::size_t part = whole.size() / 3;
    ASSERT_EQ(::write(writer, whole.data(), part), static_cast<ssize_t>(part));
    const DumpRun other = runDump({"--db", uri, "--quiet", dir.file("meanwhile.kss")});
    EXPECT_EQ(other.status, 0) << other.err;
    ASSERT_EQ(::write(writer, whole.data() + part, whole.size() - part), static_cast<ssize_t>(whole.size() - part));
    ::close(writer);
    const DumpRun pipe = piped.get();
    EXPECT_EQ(pipe.status, 0) << pipe.err;
    EXPECT_EQ(server.value(database, "SELECT count(*) || ' ' || max(frames_kept) FROM krvl2.captures"), "1 30");
    EXPECT_EQ(server.value(database, "SELECT count(*) || ' ' || max(receptions) FROM krvl2.beacons"), "30 1");
    EXPECT_EQ(server.value(database, "SELECT count(*) FROM krvl2.receptions"), "30");
  }
}

// A role that may not create the schema is told what it lacks; once the
// schema is there, a role with the rights the README gives imports, and a
// reader reads but cannot import.
TEST(PostgresArchive, RolesWithoutTheRightsAreToldWhatTheyLack) {
  PgServer& server = sharedPgServer();
  const std::string database = databaseOf(server.newDatabase());
  const std::string suffix = database.substr(database.find('_'));
  const std::string station = "station" + suffix;
  const std::string reader = "reader" + suffix;
  server.rows("postgres", "CREATE ROLE " + station + " LOGIN; CREATE ROLE " + reader + " LOGIN");

  const DumpRun refused = runDump({"--db", server.uri(database, station), "--quiet", "samples/pass.kss"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "krvl2-dump: " + server.uri(database, station) + ": the role " + station +
                             " may not create the archive's schema krvl2 in the database " + database +
                             ": its owner can run krvl2-dump --db once, or GRANT CREATE ON DATABASE " + database +
                             " TO " + station + "\n");
  EXPECT_EQ(server.value(database, "SELECT count(*) FROM pg_namespace WHERE nspname = 'krvl2'"), "0");

  // The owner makes it; the grants of the README's setup.
  ASSERT_EQ(runDump({"--db", server.uri(database), "--quiet", "samples/pass.kss"}).status, 0);
  server.rows(database, "GRANT USAGE ON SCHEMA krvl2 TO " + station + ", " + reader +
                            "; GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA krvl2 TO " + station +
                            "; GRANT USAGE ON ALL SEQUENCES IN SCHEMA krvl2 TO " + station +
                            "; GRANT SELECT ON ALL TABLES IN SCHEMA krvl2 TO " + reader);
  const DumpRun imported = runDump({"--db", server.uri(database, station), "--quiet", "samples/second-station.kss"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  const DumpRun read = runDump({"--db", server.uri(database, reader), "--format", "csv"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, runDump({"--db", server.uri(database), "--format", "csv"}).out);
  const DumpRun notImported = runDump({"--db", server.uri(database, reader), "--quiet", "samples/network-export.txt"});
  EXPECT_EQ(notImported.status, 1);
  EXPECT_NE(notImported.err.find(": permission denied for "), std::string::npos) << notImported.err;
  EXPECT_NE(notImported.err.find("; samples/network-export.txt was not imported\n"), std::string::npos);
  EXPECT_EQ(server.value(database, "SELECT count(*) FROM krvl2.captures"), "2");
}

// A schema krvl2 of something else, or of a later version, is refused and
// left exactly as it was.
TEST(PostgresArchive, ASchemaOfTheSameNameThatIsNotAnArchiveIsLeftAsItWas) {
  PgServer& server = sharedPgServer();
  struct Case {
    std::string setup;
    std::string content;  // a query of what it holds
    std::string message;
  };
  const std::vector<Case> cases = {
      {"CREATE SCHEMA krvl2; CREATE TABLE krvl2.captures (id int, note text); INSERT INTO krvl2.captures VALUES (1, 'x')",
       "SELECT string_agg(id || note, ' ') FROM krvl2.captures",
       "the schema krvl2 of this database is not a telemetry archive of krvl2-dump; left as it is"},
      {"CREATE SCHEMA krvl2; CREATE TABLE krvl2.archive (application text, version int); "
       "INSERT INTO krvl2.archive VALUES ('a logbook', 1)",
       "SELECT string_agg(application || version, ' ') FROM krvl2.archive",
       "the schema krvl2 of this database is not a telemetry archive of krvl2-dump; left as it is"},
      {"", "SELECT count(*) || ' ' || sum(frames_kept) FROM krvl2.captures",
       "an archive of a later krvl2-dump (schema 3, this one knows 2); left as it is"},
  };
  for (const Case& c : cases) {
    const std::string uri = server.newDatabase();
    const std::string database = databaseOf(uri);
    if (c.setup.empty()) {
      ASSERT_EQ(runDump({"--db", uri, "--quiet", "samples/pass.kss"}).status, 0);
      server.rows(database, "UPDATE krvl2.archive SET version = 3");
    } else {
      server.rows(database, c.setup);
    }
    // Its tables, views and sequences, the schemas, and what it holds.
    const std::string contents =
        "SELECT string_agg(c.relname, ' ' ORDER BY c.relname) || ' / ' || "
        "(SELECT string_agg(n.nspname, ' ' ORDER BY n.nspname) FROM pg_namespace AS n) FROM pg_class AS c "
        "JOIN pg_namespace AS s ON s.oid = c.relnamespace WHERE s.nspname = 'krvl2'";
    const std::string before = server.value(database, contents) + " / " + server.value(database, c.content);
    const DumpRun run = runDump({"--db", uri, "--format", "csv", "samples/second-station.kss"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "krvl2-dump: " + uri + ": " + c.message + "\n");
    EXPECT_EQ(server.value(database, contents) + " / " + server.value(database, c.content), before);
  }
}

// An archive of the first version, which had no outbox, is read and copied
// as it is, and brought up to date by the first run that writes to it.
TEST(PostgresArchive, AnArchiveOfTheFirstVersionGetsItsOutboxWhenWrittenTo) {
  PgServer& server = sharedPgServer();
  TempDir dir;
  const std::string uri = server.newDatabase();
  const std::string database = databaseOf(uri);
  ASSERT_EQ(runDump({"--db", uri, "--quiet", "samples/pass.kss"}).status, 0);
  server.rows(database, "DROP TABLE krvl2.forwarding; UPDATE krvl2.archive SET version = 1");
  const std::string state =
      "SELECT version || ' ' || coalesce(to_regclass('krvl2.forwarding')::text, 'none') FROM krvl2.archive";

  const DumpRun read = runDump({"--db", uri, "--format", "csv"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, runDump({"--format", "csv", "samples/pass.kss"}).out);
  const DumpRun copied = runDump({"--db", uri, "--copy-to", dir.file("copy.db")});
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_EQ(server.value(database, state), "1 none");

  SidsServer team;
  const DumpRun forwarded = runDump({"--db", uri, "--quiet", "samples/second-station.kss", "--forward", team.url(),
                                     "--norad-id", "99999", "--callsign", "DL0ABC"});
  EXPECT_EQ(forwarded.status, 0) << forwarded.err;
  EXPECT_EQ(server.value(database, state), "2 krvl2.forwarding");
  EXPECT_EQ(server.value(database, "SELECT count(*) FROM krvl2.forwarding WHERE state = 'sent'"),
            std::to_string(team.requests().size()));
  EXPECT_EQ(team.requests().size(), 11u);
}

// Reading a database without an archive makes none; reading one leaves it
// as it was, whatever the role may do.
TEST(PostgresArchive, ReadingMakesNothingAndWritesNothing) {
  PgServer& server = sharedPgServer();
  const std::string uri = server.newDatabase();
  const std::string database = databaseOf(uri);
  const DumpRun none = runDump({"--db", uri, "--format", "csv"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "krvl2-dump: " + uri + ": no telemetry archive of krvl2-dump in this database (no schema krvl2)\n");
  EXPECT_EQ(server.value(database, "SELECT count(*) FROM pg_namespace WHERE nspname = 'krvl2'"), "0");

  ASSERT_EQ(runDump({"--db", uri, "--quiet", "samples/pass.kss"}).status, 0);
  const DumpRun read = runDump({"--db", uri, "--format", "html"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_NE(read.out.find("samples/pass.kss"), std::string::npos);
  EXPECT_EQ(server.value(database, "SELECT count(*) || ' ' || sum(frames_kept) FROM krvl2.captures"), "1 13");
}

// A password in the URI or in a connection string is never printed.
TEST(PostgresArchive, APasswordIsNeverPrinted) {
  PgServer& server = sharedPgServer();
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string location;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"postgresql://postgres:Secret42@127.0.0.1:" + port + "/missing_db",
       "postgresql://postgres@127.0.0.1:" + port + "/missing_db"},
      {"postgres://postgres@127.0.0.1:" + port + "/missing_db?password=Secret42&connect_timeout=5",
       "postgres://postgres@127.0.0.1:" + port + "/missing_db?connect_timeout=5"},
      {"host=127.0.0.1 port=" + port + " password='Secret42 x' dbname=missing_db user=postgres",
       "host=127.0.0.1 port=" + port + " dbname=missing_db user=postgres"},
  };
  // An import, and a live session, whose archive is opened before it starts.
  const std::vector<std::vector<std::string>> runs = {{"--quiet", "samples/pass.kss"}, {"--kiss-tcp", "127.0.0.1:1"}};
  for (const Case& c : cases) {
    for (const auto& more : runs) {
      std::vector<std::string> arguments = {"--db", c.location};
      arguments.insert(arguments.end(), more.begin(), more.end());
      const DumpRun run = runDump(arguments);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "krvl2-dump: " + c.shown + ": connection to server at \"127.0.0.1\", port " + port +
                             " failed: database \"missing_db\" does not exist\n");
      EXPECT_EQ(run.err.find("Secret42"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace krvl2::testing
