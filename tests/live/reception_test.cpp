// SPDX-License-Identifier: GPL-3.0-or-later
// What reception makes of a modem's frames: in the recorded capture every
// beacon has exactly one time-stamp record before it and no other frame has
// any, so the window reads back each beacon with the very time shown live.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "capture/kss_reader.h"
#include "live/capture_recorder.h"
#include "live/reception.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Collects one receive() run: the beacons it showed, the capture it recorded, and the Reception
// itself so its counters can be checked afterwards.
struct Session {
  Pairs shown;  // each beacon with its record text
  // The whole recorded capture file, read only after the recorder has closed it.
  std::string recorded;
  live::Reception reception;
};

// Feeds `pieces` (a link dropping after each but the last) through
// reception, recording into a capture, at the time `millis`.
Session receive(const std::vector<Bytes>& pieces, std::int64_t millis = 1'600'000'000'123) {
  TempDir dir;
  Session session;
  {
    live::CaptureRecorder recorder(dir.file("x.kss"), live::Reception::kLargestFrame + 64);
    KissFramer framer = KissFramer::forReception(live::Reception::kLargestFrame);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      std::span<const std::uint8_t> rest(pieces[i]);
      while (!rest.empty()) {
        // take() reports how many bytes it used, so one piece can yield several frames and the
        // loop goes on until the piece is spent.
        rest = rest.subspan(framer.take(rest));
        if (!framer.frameComplete()) continue;
        // Every frame gets the same time, so a beacon with no stamp from the stream is stamped
        // 1600000000123 ms, which is kOwnStamp.
        const auto frame = session.reception.take(framer, millis);
        // Only what reception marks as a record reaches the capture, written with the framer's
        // command and received bytes.
        if (frame.record) recorder.write(frame.recordData, framer.command(), framer.received());
        if (frame.beacon) session.shown.emplace_back(frame.frameText, frame.recordText);
      }
      if (i + 1 < pieces.size()) {
        // Every piece but the last ends in a drop. Reception learns whether a frame was cut
        // mid-way, and that cut frame is discarded; the drop case expects exactly one thrown away
        // from this.
        session.reception.linkDropped(!framer.betweenFrames());
        framer.dropPartialFrame();
      }
    }
    // Closed inside the scope, so every written record is in the file when it is read below.
    recorder.close();
  }
  session.recorded = fileContent(dir.file("x.kss"));
  return session;
}

// The beacons of a recorded capture with their records, as the window pairs them.
Pairs readBack(const std::string& capture) {
  TempDir dir;
  // The recorded bytes are written unchanged into a fresh file, so the reader sees exactly what
  // was recorded.
  CaptureBuilder().raw(Bytes(capture.begin(), capture.end())).writeTo(dir.file("x.kss"));
  DecoderState state;
  auto opened = ReadKssFile(state, dir.file("x.kss"));
  Pairs pairs;
  // An empty capture pairs nothing, which matches a session that showed no beacon.
  if (opened.isEmpty()) return pairs;
  if (const auto failure = opened.readAvailableFrames(state)) ADD_FAILURE() << failure->message();
  // One record per satellite frame, so pairing them by index below is sound.
  EXPECT_EQ(state.TimestampRecords.size(), static_cast<std::size_t>(state.SatelliteFrameCount));
  for (std::int32_t i = 0; i < state.SatelliteFrameCount; ++i) {
    pairs.emplace_back(state.SatelliteFrames.at(i), state.TimestampRecords.at(i));
  }
  return pairs;
}

// The battery value 0xC0DB puts bytes that KISS escapes into the beacon, so escaping is exercised
// on every beacon.
const Bytes kBeacon = satelliteFrame().withBatteryMv(0xC0DB).bytes();
const Bytes kOther = otherStationFrame("DL1XYZ", "73");
const std::string kOwnStamp = "00 00 01 74 87 6E 80 7B ";  // 1600000000123 ms
// A record frame sent raw with escapes in its data. The cases expect its unescaped data to be kept
// as the first beacon's record.
const Bytes kEscapedStamp = {0xC0, 0x09, 0x00, 0x00, 0x01, 0x97, 0xDB, 0xDD, 0xDB, 0xDC, 0x08, 0xC3, 0xC0};

TEST(Reception, StampsBeaconsOnlyAndKeepsTheStreamsOwnStamps) {
  const struct {
    std::string what;
    std::vector<Bytes> pieces;
    std::vector<std::string> records;  // of the beacons, in order
    std::int64_t framesReceived;
    std::int64_t thrownAway;
  } cases[] = {
      {"no stamps in the stream", {CaptureBuilder().frame(kOther).frame(kBeacon).frame(kBeacon).bytes()},
       {kOwnStamp, kOwnStamp}, 3, 0},
      {"the stream's own stamp, escaped, kept",
       {CaptureBuilder().raw(kEscapedStamp).frame(kBeacon).frame(kBeacon).bytes()},
       {"00 00 01 97 DB C0 08 C3 ", kOwnStamp}, 2, 0},
      {"a stamp before another station's frame is left out",
       {CaptureBuilder().timestamp(5).frame(kOther).frame(kBeacon).bytes()}, {kOwnStamp}, 2, 0},
      {"a later stamp replaces one that found no frame",
       {CaptureBuilder().timestamp(5).timestamp(7).frame(kBeacon).bytes()}, {"00 00 00 00 00 00 00 07 "}, 1, 0},
      {"a stamp without data carries no time", {CaptureBuilder().raw({0xC0, 0x09, 0xC0}).frame(kBeacon).bytes()},
       {kOwnStamp}, 1, 0},
      {"a drop throws away the cut frame and the stamp before it",
       {CaptureBuilder().timestamp(5).frame(kBeacon).timestamp(6).raw({0xC0, 0x00, 0x86, 0xA2}).bytes(),
        CaptureBuilder().frame(kBeacon).bytes()},
       {"00 00 00 00 00 00 00 05 ", kOwnStamp}, 2, 1},
      {"a frame too long for a modem", {CaptureBuilder().raw({0xC0, 0x00}).raw(Bytes(5000, 0x41)).raw({0xC0})
                                            .frame(kBeacon).bytes()},
       {kOwnStamp}, 1, 1},
      {"a beacon sent as a record", {CaptureBuilder().frame(kBeacon, 0x09).frame(kBeacon).bytes()}, {kOwnStamp}, 1, 1},
  };
  // For each case: every shown frame must be kBeacon, the records and counters must match, and the
  // window's read-back must equal what was shown.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Session session = receive(c.pieces);
    std::vector<std::string> records;
    for (const auto& [frame, record] : session.shown) {
      EXPECT_EQ(frame, hexText(kBeacon));
      records.push_back(record);
    }
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(session.reception.framesReceived(), c.framesReceived);
    // A beacon is counted for each record the case expects, and for nothing else.
    EXPECT_EQ(session.reception.beacons(), static_cast<std::int64_t>(c.records.size()));
    EXPECT_EQ(session.reception.thrownAway(), c.thrownAway);
    EXPECT_EQ(readBack(session.recorded), session.shown);
  }
}

// Streams of random pieces, cut by drops at random bytes: what was shown is
// always what the window reads back from the recorded capture.
TEST(Reception, TheRecordedCaptureReadsBackAsShown) {
  // A fixed seed replays the same 200 streams on every run, so a failing round named below can be
  // reproduced.
  std::mt19937 random(14);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  for (int round = 0; round < 200; ++round) {
    CaptureBuilder stream;
    // Each stream has up to 13 parts, since pick(14) gives 0 to 13.
    for (std::uint32_t p = pick(14); p > 0; --p) {
      // pick(7) gives five kinds of part from 0 to 4, and 5 and 6 both add a beacon, so about 2
      // parts in 7 are beacons.
      switch (pick(7)) {
        case 0:
          stream.timestamp(random());
          break;
        case 1:
          stream.raw(kEscapedStamp);
          break;
        case 2:
          stream.textTimestamp("2019-01-01 10:00:00.000 UTC");
          break;
        case 3:
          stream.frame(kOther);
          break;
        case 4: {
          Bytes junk(1 + pick(5));
          // About one junk byte in three is 0xC0, so stray frame ends can split frames or start
          // new ones.
          for (auto& b : junk) b = pick(3) == 0 ? 0xC0 : static_cast<std::uint8_t>(random());
          stream.raw(junk);
          break;
        }
        default:
          // An RSSI of 0x00DB puts an escaped byte in each beacon.
          stream.frame(satelliteFrame().withSequence(static_cast<std::uint16_t>(p)).withRssi(0x00DB).bytes());
      }
    }
    const Bytes& bytes = stream.bytes();
    std::vector<Bytes> pieces;
    std::size_t start = 0;
    while (start < bytes.size()) {
      // Each piece is 1 to size bytes, clamped to the end. With a 40-byte stream, pick gives 0 to
      // 39 and the piece 1 to 40 bytes, so start always advances.
      const std::size_t end = std::min(bytes.size(), start + 1 + pick(static_cast<std::uint32_t>(bytes.size())));
      pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                          bytes.begin() + static_cast<std::ptrdiff_t>(end));
      start = end;
    }
    const Session session = receive(pieces);
    // ASSERT stops at the first round that differs.
    ASSERT_EQ(readBack(session.recorded), session.shown) << "round " << round;
  }
}

}  // namespace
}  // namespace krvl2::testing
