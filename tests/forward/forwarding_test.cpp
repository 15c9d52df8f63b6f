// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump --forward as a station runs it, against a satellite team's
// server of the test's own on 127.0.0.1: each beacon received reaches the
// server as the convention writes it, whatever the server does meanwhile
// (it is down, answers 500, drops the connection, hangs, refuses one frame),
// also across a stop and a kill, and reception never waits for it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/live_import.h"
#include "archive_file.h"
#include "background_process.h"
#include "forward/forwarder.h"
#include "kiss_server.h"
#include "sids_server.h"
#include "pass_frames.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> stationArguments(const std::string& url) {
  return {"--forward", url, "--norad-id", "99999", "--callsign", "DL0ABC", "--location", "49.73145,8.95564"};
}

// Takes the arguments by value, puts the program path first and appends the extra options after
// them.
std::vector<std::string> command(std::vector<std::string> arguments, const std::vector<std::string>& more) {
  arguments.insert(arguments.begin(), KRVL2_DUMP);
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// Gives "" while the archive is missing or the query fails, so waitUntil can poll before the
// program has created its database.
std::string archived(const std::string& db, const std::string& sql) {
  try {
    return ArchiveFile(db).value(sql);
  } catch (const std::exception&) {
    return "";
  }
}

// Counts CRLF line ends and drops the header line: a header plus 8 rows has 9 ends and gives 8; no
// line end at all gives 0 instead of wrapping around.
std::size_t csvRowCount(const std::string& out) {
  std::size_t rows = 0;
  for (std::size_t at = out.find("\r\n"); at != std::string::npos; at = out.find("\r\n", at + 2)) ++rows;
  return rows == 0 ? 0 : rows - 1;
}

// The frames a server accepted (answered 201), and how often each was sent.
struct Received {
  std::set<std::string> accepted;
  // Keyed by the frame's hex value from the request query; a count above 1 means the frame was
  // sent again.
  std::map<std::string, int> sent;
};

// Only beacons with a reception time are forwarded: passBeacon(302) inherits no time stamp and is
// only reported in the summary, and the other station's frame is never sent.
TEST(Forwarding, SendsEachTimedBeaconOfTheCapturesGivenAsTheConventionWritesIt) {
  TempDir dir;
  SidsServer server;
  CaptureBuilder()
      .timestamp(unixMillis(2019, 1, 1, 9, 59, 44, 123))
      .frame(satelliteFrame().withBatteryMv(0xC0DB).bytes())
      .frame(otherStationFrame("DL1XYZ", "73"))
      .timestamp(unixMillis(2019, 1, 1, 10, 0, 29, 7))
      .frame(passBeacon(301))
      .frame(passBeacon(302))  // no time stamp of its own
      .writeTo(dir.file("x.kss"));
  // Imported below without --forward, so its beacon must not be among the requests, even after a
  // later run that does forward.
  CaptureBuilder().timestamp(kPass).frame(passBeacon(1)).writeTo(dir.file("old.kss"));

  // An import of captures sends nothing by itself.
  BackgroundProcess import({KRVL2_DUMP, "--db", "a.db", "--quiet", "old.kss"}, dir.path());
  ASSERT_EQ(import.waitForExit(30s), 0) << import.err();

  BackgroundProcess run(command({"--db", "a.db", "--quiet", "x.kss"}, stationArguments(server.url())), dir.path());
  ASSERT_EQ(run.waitForExit(60s), 0) << run.err();
  // The location 49.73145,8.95564 is written as 8.95564E longitude and 49.73145N latitude; the
  // colons of the time stamp are percent-encoded as %3A.
  const std::string place = "&locator=longLat&longitude=8.95564E&latitude=49.73145N HTTP/1.1";
  const std::vector<std::string> expected = {
      "POST /sids?noradID=99999&source=DL0ABC&timestamp=2019-01-01T09%3A59%3A44.123Z&frame="
      "86A2404040406096A4AC9864406103F000FF012C5C2B3A10001FC0DB00F502BC006500C803E803A80064000000F001F4A55A0F0F" +
          place,
      "POST /sids?noradID=99999&source=DL0ABC&timestamp=2019-01-01T10%3A00%3A29.007Z&frame=" + hexOf(passBeacon(301)) +
          place,
  };
  EXPECT_EQ(server.requests(), expected);
  EXPECT_EQ(run.err(), "krvl2-dump: " + server.url() + ": 2 sent, 0 refused\n" +
                           "krvl2-dump: 1 beacon without a reception time not forwarded\n");
  // Each forwarded reception has one outbox row recording its state, number of tries, HTTP status
  // and the answer text.
  EXPECT_EQ(archived(dir.file("a.db"), "SELECT group_concat(r.frame_number || ' ' || f.state || ' ' || f.tries || ' ' || "
                                       "f.http_status || ' ' || f.answer, '; ') FROM forwarding AS f "
                                       "JOIN receptions AS r ON r.id = f.reception_id"),
            "1 sent 1 201 HTTP 201: accepted; 2 sent 1 201 HTTP 201: accepted");

  // Run again, nothing is sent twice.
  BackgroundProcess again(command({"--db", "a.db", "--quiet", "x.kss"}, stationArguments(server.url())), dir.path());
  ASSERT_EQ(again.waitForExit(60s), 0) << again.err();
  // The outbox rows are already 'sent', so the second run adds no request.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(Forwarding, EveryTimedBeaconArrivesWhateverTheServerDoesAndARefusedOneIsKept) {
  TempDir dir;
  const std::string refusedFrame = hexOf(passBeacon(5));
  int answered = 0;
  // Every request for the refused frame gets 400, whose tab-containing text is later reported with
  // a space; the other requests are counted in answered, so the first of them gets 500, the second
  // a dropped connection and the rest the default reply.
  SidsServer server([&](const std::string& target) {
    SidsReply reply;
    if (target.find(refusedFrame) != std::string::npos) {
      reply.status = 400;
      reply.text = "frame\tnot understood";
      return reply;
    }
    ++answered;
    if (answered == 1) reply.status = 500;
    if (answered == 2) reply.kind = SidsReply::Kind::Drop;
    return reply;
  });
  // Down from the start, so the first tries fail to connect before any answer comes.
  server.goDown();
  KissServer modem;
  BackgroundProcess session(
      command({"--kiss-tcp", modem.address(), "--db", "a.db", "--format", "csv"}, stationArguments(server.url())),
      dir.path());
  ASSERT_TRUE(modem.accept(10s));
  for (int i = 1; i <= 6; ++i) ASSERT_TRUE(modem.send(heardInPass(i)));
  // Waits for at least one recorded try, so the connection failure has really happened before the
  // server returns.
  ASSERT_TRUE(waitUntil([&] { return archived(dir.file("a.db"), "SELECT coalesce(max(tries), 0) >= 1 FROM forwarding") == "1"; }, 20s))
      << session.err();
  server.comeBack();
  // These two arrive only after the server is back.
  for (int i = 7; i <= 8; ++i) ASSERT_TRUE(modem.send(heardInPass(i)));

  const auto receivedSoFar = [&] {
    Received received;
    for (const std::string& request : server.requests()) ++received.sent[queryValue(request, "frame")];
    return received;
  };
  ASSERT_TRUE(waitUntil(
      [&] {
        // All 8 have left 'waiting', either sent or refused, so no further request is due.
        return archived(dir.file("a.db"), "SELECT count(*) FROM forwarding WHERE state != 'waiting'") == "8";
      },
      60s))
      << session.err();
  session.signal(SIGTERM);
  ASSERT_EQ(session.waitForExit(10s), 0) << session.err();

  // Each beacon reached the server, the refused one once.
  const Received received = receivedSoFar();
  for (int i = 1; i <= 8; ++i) EXPECT_GE(received.sent.count(hexOf(passBeacon(i))), 1u) << i;
  // A 400 is final and never retried, unlike the 500 and the dropped connection.
  EXPECT_EQ(received.sent.at(refusedFrame), 1);
  ArchiveFile archive(dir.file("a.db"));
  EXPECT_EQ(archive.value("SELECT group_concat(b.sequence || ' ' || f.http_status || ' ' || f.answer, '; ') "
                          "FROM forwarding AS f JOIN receptions AS r ON r.id = f.reception_id "
                          "JOIN beacons AS b ON b.id = r.beacon_id WHERE f.state = 'refused'"),
            "5 400 HTTP 400: frame not understood");
  // Seven of the eight beacons, all except the refused one, ended with 201.
  EXPECT_EQ(archive.value("SELECT count(*) FROM forwarding WHERE state = 'sent' AND http_status = 201"), "7");
  // Told as it happened, once a failure and once its end, and in the summary.
  const std::string err = session.err();
  // Only a prefix of the connection failure text is matched.
  EXPECT_NE(err.find(server.url() + ": cannot take the frames (Failed to connect to 127.0.0.1 port"), std::string::npos)
      << err;
  EXPECT_NE(err.find(server.url() + ": answers again\n"), std::string::npos) << err;
  EXPECT_NE(err.find(server.url() + ": refused the frame received at 2019-01-01T10:00:05.000Z (HTTP 400: frame "
                                    "not understood); it is not sent again\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("krvl2-dump: " + server.url() + ": 7 sent, 1 refused\n"), std::string::npos) << err;
  // Printing is unaffected by forwarding: all 8 rows appear.
  EXPECT_EQ(csvRowCount(session.out()), 8u);
}

// The parameter is the signal that stops the first session.
class StoppedWithFramesPending : public ::testing::TestWithParam<int> {};

// What waits when the program stops, however it stops, is sent by the next
// run: the outbox is in the archive.
TEST_P(StoppedWithFramesPending, AndStartedAgainSendsThem) {
  TempDir dir;
  SidsServer server;
  // With the server down, the three frames can only wait in the outbox.
  server.goDown();
  KissServer modem;
  const auto arguments =
      command({"--kiss-tcp", modem.address(), "--db", "a.db", "--quiet"}, stationArguments(server.url()));
  {
    BackgroundProcess session(arguments, dir.path());
    ASSERT_TRUE(modem.accept(10s));
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(modem.send(heardInPass(i)));
    ASSERT_TRUE(waitUntil(
        [&] { return archived(dir.file("a.db"), "SELECT count(*) FROM forwarding WHERE state = 'waiting'") == "3"; },
        20s))
        << session.err();
    // SIGKILL gives the program no chance to print its summary, so the summary is checked only for
    // SIGTERM, and the exit status is not asserted.
    session.signal(GetParam());
    session.waitForExit(10s);
    if (GetParam() == SIGTERM) {
      EXPECT_NE(session.err().find(server.url() + ": 0 sent, 0 refused, 3 wait to be sent by a later run\n"),
                std::string::npos)
          << session.err();
    }
    modem.disconnect();
  }
  // As after minutes of failures: the next start tries them at once all the same.
  ASSERT_EQ(ArchiveFile(dir.file("a.db")).errorOf("UPDATE forwarding SET next_try_ms = next_try_ms + 600000"), "");
  server.comeBack();
  BackgroundProcess session(arguments, dir.path());
  ASSERT_TRUE(modem.accept(10s));
  // At least 3, since a frame may be sent more than once; the set below removes repeats.
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() >= 3; }, 20s)) << session.err();
  session.signal(SIGTERM);
  ASSERT_EQ(session.waitForExit(10s), 0) << session.err();
  std::set<std::string> frames;
  for (const std::string& value : server.values("frame")) frames.insert(value);
  EXPECT_EQ(frames, (std::set<std::string>{hexOf(passBeacon(1)), hexOf(passBeacon(2)), hexOf(passBeacon(3))}));
  EXPECT_EQ(archived(dir.file("a.db"), "SELECT group_concat(state) FROM forwarding"), "sent,sent,sent");
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedWithFramesPending, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGTERM ? "sigterm" : "sigkill"; });

// A server that never answers holds its own thread only: each row is
// printed and each beacon committed as it arrives, and a stop is at once.
TEST(Forwarding, ReceptionKeepsItsPaceWhileTheServerHangs) {
  TempDir dir;
  // Every request hangs without an answer.
  SidsServer server([](const std::string&) { return SidsReply{SidsReply::Kind::Hang}; });
  KissServer modem;
  BackgroundProcess session(
      command({"--kiss-tcp", modem.address(), "--db", "a.db", "--format", "csv"}, stationArguments(server.url())),
      dir.path());
  ASSERT_TRUE(modem.accept(10s));
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(modem.send(heardInPass(i)));
    // Each row is printed within 5 s even though the forwarding request is still unanswered.
    ASSERT_TRUE(waitUntil([&] { return csvRowCount(session.out()) == static_cast<std::size_t>(i); }, 5s));
    ASSERT_TRUE(waitUntil(
        [&] { return archived(dir.file("a.db"), "SELECT count(*) FROM receptions") == std::to_string(i); }, 5s));
    // From the first beacon on, the server holds a request unanswered.
    if (i == 1) {
      ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }, 5s));
    }
  }
  // After five beacons only the first request was ever made: the hanging request blocks further
  // sends to this server but not reception.
  EXPECT_EQ(server.requests().size(), 1u);
  session.signal(SIGTERM);
  ASSERT_EQ(session.waitForExit(10s), 0) << session.err();
  // None of the five was sent, and all remain queued for a later run.
  EXPECT_NE(session.err().find(server.url() + ": 0 sent, 0 refused, 5 wait to be sent by a later run\n"),
            std::string::npos)
      << session.err();
}

// Past the time-out a request is given up and made again after a pause.
TEST(Forwarding, AServerThatHangsPastTheTimeOutIsTriedAgain) {
  TempDir dir;
  int requests = 0;
  // Only the first request hangs; every later one gets the default reply.
  SidsServer server([&](const std::string&) {
    return ++requests == 1 ? SidsReply{SidsReply::Kind::Hang} : SidsReply{};
  });
  {
    // The block scope ends the import before the forwarder opens the same archive; naming the
    // server's outbox queues the beacon for it.
    archive::LiveImport import(dir.file("a.db"), [](const std::string&, const std::string&) {},
                               forward::Forwarder::outboxNames({server.url()}));
    import.beginBeacons("modem");
    import.beacon(1, hexText(passBeacon(1)), hexText({0, 0, 0x01, 0x68, 0x08, 0xDA, 0xCE, 0xFB}));
    ASSERT_EQ(import.finish().forwarding.queued, 1);
  }
  forward::ForwardSettings settings;
  settings.urls = {server.url()};
  settings.station.noradId = 99999;
  settings.station.callsign = "DL0ABC";
  // A 1 s limit on the whole request gives up the hanging one, and the 100 ms first pause makes
  // the retry come quickly.
  settings.timeouts.whole = 1s;
  settings.firstPause = 100ms;
  std::vector<std::string> notices;
  forward::Forwarder forwarder(dir.file("a.db"), settings,
                               [&](const std::string&, const std::string& message) { notices.push_back(message); });
  forwarder.endWhenDone(20s);
  // Polls done() for up to 20 s, then stops the forwarder's work before checking.
  ASSERT_TRUE(waitUntil([&] { return forwarder.done(); }, 20s));
  forwarder.stop();
  EXPECT_EQ(server.requests().size(), 2u);
  // Two tries: the timed-out one and the accepted one.
  EXPECT_EQ(archived(dir.file("a.db"), "SELECT state || ' ' || tries FROM forwarding"), "sent 2");
  ASSERT_EQ(notices.size(), 2u);
  // The notices arrive without the server URL, which the callback receives separately; the first
  // reports the time-out and the second the recovery.
  EXPECT_TRUE(notices[0].starts_with("cannot take the frames (Operation timed out after")) << notices[0];
  EXPECT_EQ(notices[1], "answers again");
  // The counts are per URL, in the order given in settings.urls.
  EXPECT_EQ(forwarder.counts().at(0).sent, 1);
}

}  // namespace
}  // namespace krvl2::testing
