// SPDX-License-Identifier: GPL-3.0-or-later
// The framer that takes a capture's bytes in pieces as they arrive: any split
// gives the frames of the whole, and what it holds of a frame stays small
// whatever a frame without end brings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/frame_text.h"
#include "capture/kiss_framer.h"
#include "support/capture_builder.h"

namespace krvl2 {
namespace {

using testing::Bytes;
using testing::CaptureBuilder;
using testing::satelliteFrame;

// What a reader takes from each frame: its command, its kind, and the data of
// the frames it keeps.
std::vector<std::string> framesOf(KissFramer framer, const Bytes& bytes, std::size_t split) {
  std::vector<std::string> frames;
  const auto takeAll = [&](std::span<const std::uint8_t> piece) {
    while (!piece.empty()) {
      piece = piece.subspan(framer.take(piece));
      if (!framer.frameComplete()) continue;
      std::string frame = std::to_string(framer.command()) + (framer.isSatelliteFrame() ? " satellite" : "") +
                          (framer.isRecord() ? " record" : "");
      if (framer.isSatelliteFrame() || framer.isRecord()) frame += ": " + frameTextOf(framer.data());
      frames.push_back(frame);
    }
  };
  const std::span<const std::uint8_t> all(bytes);
  takeAll(all.first(split));
  takeAll(all.subspan(split));
  if (!framer.betweenFrames()) frames.push_back("cut");
  return frames;
}

TEST(KissFramer, AnySplitGivesTheFramesOfTheWhole) {
  const Bytes capture = CaptureBuilder()
                            .timestamp(0x0168'08DA'CEFBull)
                            .frame(satelliteFrame().withBatteryMv(0xC0DB).bytes())
                            .raw({0xC0, 0x09, 0x41, 0x00, 0x42, 0xC0, 0xC0, 0x00, 0x11, 0x22, 0x33, 0xC0})
                            .frame(testing::otherStationFrame("DL1XYZ", "73"))
                            .raw({0xC0, 0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 0x99, 0x41, 0xC0})
                            .raw({0xC0, 0x09, 0x00, 0x00, 0x01, 0x97, 0xDB, 0xDD, 0xDB, 0xDC, 0x08, 0xC3, 0xC0})
                            .raw({0xC0, 0x00, 0x96})
                            .bytes();
  const auto whole = framesOf(KissFramer::forCaptures(), capture, capture.size());
  ASSERT_EQ(whole.size(), 7u);
  EXPECT_EQ(whole[2], "9 record: 41 00 42 C0 C0 00 11 22 33 ");
  EXPECT_EQ(whole[3], "0");
  EXPECT_EQ(whole[4], "9 record: 00 01 02 03 04 05 06 07 41 ");
  EXPECT_EQ(whole[5], "9 record: 00 00 01 97 DB C0 08 C3 ");
  EXPECT_EQ(whole[6], "cut");
  for (std::size_t split = 0; split < capture.size(); ++split) {
    EXPECT_EQ(framesOf(KissFramer::forCaptures(), capture, split), whole) << "split at " << split;
  }
}

TEST(KissFramer, AFrameWithoutEndCostsNoMemoryEvenTheSatellites) {
  const Bytes piece(std::size_t{1} << 20, 0x00);  // what /dev/zero gives
  KissFramer framer = KissFramer::forCaptures();
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(framer.take(piece), piece.size());
    ASSERT_LE(framer.heldBytes(), 12u);
  }
  EXPECT_FALSE(framer.betweenFrames());

  // A frame that shows the satellite's callsign, and a record, are kept up to
  // the largest frame, however long they go on.
  const Bytes letters(std::size_t{1} << 20, 0x41);
  // A beacon without its closing FEND.
  Bytes satelliteStart = CaptureBuilder().frame(satelliteFrame().bytes()).bytes();
  satelliteStart.pop_back();
  for (const Bytes& start : {satelliteStart, Bytes{0xC0, 0x09, 0x41}}) {
    KissFramer kept = KissFramer::forCaptures();
    kept.take(start);
    for (int i = 0; i < 64; ++i) {
      kept.take(letters);
      ASSERT_LE(kept.heldBytes(), KissFramer::kLargestFrame);
    }
    EXPECT_EQ(kept.take(Bytes{0xC0}), 1u);
    ASSERT_TRUE(kept.frameComplete());
    EXPECT_TRUE(kept.tooLong());
    EXPECT_TRUE(kept.data().empty());
  }
}

// Reading captures, the largest frame is kept whole and one byte more is too
// much; a satellite frame too long is still the satellite's, so that it keeps
// its place among them.
TEST(KissFramer, CapturesKeepFramesUpToTheLargestSize) {
  const auto satellite = [](std::size_t dataBytes) {
    return CaptureBuilder().frame(satelliteFrame().withLength(dataBytes, 0x41).bytes()).bytes();
  };
  const auto record = [](std::size_t dataBytes) {
    Bytes bytes = {0xC0, 0x09};
    bytes.insert(bytes.end(), dataBytes, 0x41);
    bytes.push_back(0xC0);
    return bytes;
  };
  const struct {
    const char* what;
    Bytes frame;
    bool tooLong;
    bool satellite;
  } cases[] = {
      {"satellite frame of the largest size", satellite(64), false, true},
      {"satellite frame a byte longer", satellite(65), true, true},
      {"satellite frame whose escapes make it longer", CaptureBuilder().frame(satelliteFrame().withLength(60, 0xC0).bytes()).bytes(), true, true},
      {"record of the largest size", record(64), false, false},
      {"record a byte longer", record(65), true, false},
      {"another station's frame, however long", CaptureBuilder().frame(testing::otherStationFrame("DL1XYZ", std::string(500, 'x'))).bytes(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KissFramer framer = KissFramer::forCaptures(64);
    ASSERT_EQ(framer.take(c.frame), c.frame.size());
    ASSERT_TRUE(framer.frameComplete());
    EXPECT_EQ(framer.tooLong(), c.tooLong);
    EXPECT_EQ(framer.isSatelliteFrame(), c.satellite);
    EXPECT_EQ(framer.data().size(), c.tooLong ? 0u : c.satellite || c.frame[1] == 0x09 ? 64u : 12u);
  }
}

TEST(KissFramer, ReceptionKeepsEveryFrameAsItCameUpToTheLargestSize) {
  KissFramer framer = KissFramer::forReception(64);
  const auto completes = [&](const Bytes& bytes) {
    EXPECT_EQ(framer.take(bytes), bytes.size());
    return framer.frameComplete();
  };
  const Bytes other = testing::otherStationFrame("DL1XYZ", "73");
  ASSERT_TRUE(completes(CaptureBuilder().frame(other).bytes()));
  EXPECT_FALSE(framer.isSatelliteFrame());
  EXPECT_EQ(frameTextOf(framer.received()), testing::hexText(other));

  // A record's data drops the byte after its run; what came keeps it.
  ASSERT_TRUE(completes({0xC0, 0x09, 0x00, 1, 2, 0xC0, 4, 5, 6, 7, 0x99, 0x41, 0xC0}));
  EXPECT_EQ(frameTextOf(framer.data()), "00 01 02 C0 04 05 06 07 41 ");
  EXPECT_EQ(frameTextOf(framer.received()), "00 01 02 C0 04 05 06 07 99 41 ");

  for (const std::uint8_t command : {0x00, 0x09}) {
    SCOPED_TRACE(command);
    const Bytes start = {0xC0, command, 0x41};
    EXPECT_FALSE(completes(start));
    for (int i = 0; i < 1000; ++i) {
      EXPECT_FALSE(completes(Bytes(1000, 0x41)));
      ASSERT_LE(framer.heldBytes(), 64u);
    }
    ASSERT_TRUE(completes({0xC0}));
    EXPECT_TRUE(framer.tooLong());
  }
  ASSERT_TRUE(completes(CaptureBuilder().frame(other).bytes()));
  EXPECT_FALSE(framer.tooLong());
}

TEST(KissFramer, ADroppedPartialFrameLeavesNoTrace) {
  KissFramer framer = KissFramer::forReception(512);
  const Bytes beacon = CaptureBuilder().frame(satelliteFrame().bytes()).bytes();
  framer.take(std::span(beacon).first(20));
  EXPECT_FALSE(framer.betweenFrames());
  framer.dropPartialFrame();
  EXPECT_TRUE(framer.betweenFrames());
  EXPECT_EQ(framer.take(beacon), beacon.size());
  ASSERT_TRUE(framer.frameComplete());
  EXPECT_TRUE(framer.isSatelliteFrame());
  EXPECT_EQ(frameTextOf(framer.data()), satelliteFrame().text());
}

}  // namespace
}  // namespace krvl2
