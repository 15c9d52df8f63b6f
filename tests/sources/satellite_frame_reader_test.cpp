// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's streaming reader against the window's reader: the same frames,
// each with the record at its position, and the same failure, on captures
// built to trip a reader and on many random ones; read from a file, and from
// a FIFO whose bytes arrive in small pieces, with frames and records waiting
// for each other in memory or beyond it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "capture/frame_text.h"
#include "capture/kss_reader.h"
#include "sources/satellite_frame_reader.h"
#include "support/capture_builder.h"
#include "support/fifo_feeder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

struct Reading {
  std::vector<std::pair<std::string, std::string>> framesWithRecords;
  std::string failure;
};

Reading byTheWindow(const std::string& path) {
  DecoderState state;
  Reading reading;
  auto capture = ReadKssFile(state, path);
  if (capture.isEmpty()) return reading;
  if (const auto failure = capture.readAvailableFrames(state)) reading.failure = failure->message();
  for (std::int32_t i = 0; i < state.SatelliteFrameCount; ++i) {
    reading.framesWithRecords.emplace_back(state.SatelliteFrames.at(i), state.TimestampRecords.at(i));
  }
  return reading;
}

Reading byTheTool(const std::string& path, std::size_t memoryLimit = sources::PendingItems::kMemoryLimit) {
  sources::SatelliteFrameReader reader(path, memoryLimit);
  Reading reading;
  std::int64_t expectedNumber = 1;
  while (reader.next()) {
    EXPECT_EQ(reader.number(), expectedNumber++);
    reading.framesWithRecords.emplace_back(reader.frame(), reader.record());
  }
  if (reader.failure()) reading.failure = reader.failure()->message();
  return reading;
}

// So little memory for waiting items that nearly every one goes beyond it.
constexpr std::size_t kTinyMemory = 16;

void expectSameReading(const Bytes& capture, const std::string& what, unsigned seed = 1) {
  TempDir dir;
  const std::string path = dir.file("capture.kss");
  CaptureBuilder().raw(capture).writeTo(path);
  const Reading window = byTheWindow(path);
  if (capture.empty()) {
    // Only a regular file of 0 bytes is empty; a stream of none is cut.
    EXPECT_EQ(window.failure, "");
    FifoFeeder feeder(dir.file("fifo"), capture, 1, seed);
    EXPECT_EQ(byTheTool(dir.file("fifo")).failure, "Read beyond end of file") << what;
  }
  for (const std::size_t memory : {sources::PendingItems::kMemoryLimit, kTinyMemory}) {
    const Reading tool = byTheTool(path, memory);
    EXPECT_EQ(tool.framesWithRecords, window.framesWithRecords) << what << ", file, memory " << memory;
    EXPECT_EQ(tool.failure, window.failure) << what << ", file, memory " << memory;
    if (capture.empty()) continue;
    FifoFeeder feeder(dir.file("fifo"), capture, 7, seed);
    const Reading streamed = byTheTool(dir.file("fifo"), memory);
    EXPECT_EQ(streamed.framesWithRecords, window.framesWithRecords) << what << ", FIFO, memory " << memory;
    EXPECT_EQ(streamed.failure, window.failure) << what << ", FIFO, memory " << memory;
  }
}

const Bytes kBeacon = satelliteFrame().bytes();

TEST(SatelliteFrameReader, ReadsOddCapturesAsTheWindowDoes) {
  const Bytes other = otherStationFrame("DL1XYZ", "73");
  const Bytes escaped = satelliteFrame().withBatteryMv(0xC0DB).withAntennaB(0xDBC0).bytes();
  const struct {
    const char* what;
    Bytes capture;
  } cases[] = {
      {"empty file", {}},
      {"one byte", {0xC0}},
      {"frame without data", {0xC0, 0x00, 0xC0}},
      {"escapes", CaptureBuilder().timestamp(1).frame(escaped).bytes()},
      {"frames sharing one FEND",
       CaptureBuilder().frame(kBeacon).raw({0x00}).raw(kBeacon).raw({0xC0}).frame(kBeacon).bytes()},
      {"doubled FEND", CaptureBuilder().raw({0xC0}).frame(kBeacon).frame(kBeacon).bytes()},
      {"a record whose run takes in the next frame",
       CaptureBuilder().raw({0xC0, 0x09, 0x41, 0x00, 0x01, 0xC0}).frame(kBeacon).frame(kBeacon).bytes()},
      {"a beacon sent with command 9", CaptureBuilder().timestamp(5).frame(kBeacon, 0x09).frame(kBeacon).bytes()},
      {"a beacon on KISS port 1", CaptureBuilder().timestamp(5).frame(kBeacon, 0x10).bytes()},
      {"a trailing FEND", CaptureBuilder().frame(kBeacon).timestamp(7).raw({0xC0}).bytes()},
      {"cut inside a record", CaptureBuilder().frame(kBeacon).frame(kBeacon).raw({0xC0, 0x09, 0x00, 0x00, 0x01}).bytes()},
      {"records and others in any order",
       CaptureBuilder().frame(kBeacon).timestamp(1).timestamp(2).frame(other).frame(kBeacon).frame(kBeacon)
           .timestamp(3).bytes()},
  };
  for (const auto& c : cases) expectSameReading(c.capture, c.what);
}

// Captures of random pieces, many of them cut short at a random byte.
TEST(SatelliteFrameReader, ReadsRandomCapturesAsTheWindowDoes) {
  std::mt19937 random(1963);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  const auto byte = [&] {
    // Now and then a byte that frames, escapes or starts a record's run.
    static constexpr std::uint8_t special[] = {0xC0, 0xDB, 0xDC, 0xDD, 0x00, 0x09};
    return pick(4) == 0 ? special[pick(6)] : static_cast<std::uint8_t>(random());
  };
  for (int round = 0; round < 300; ++round) {
    CaptureBuilder capture;
    const auto pieces = pick(12);
    for (std::uint32_t p = 0; p < pieces; ++p) {
      switch (pick(6)) {
        case 0:
          capture.timestamp(random());
          break;
        case 1:
          capture.textTimestamp("2019-01-01 10:00:00.000 UTC");
          break;
        case 2: {
          auto beacon = satelliteFrame().withSequence(static_cast<std::uint16_t>(p));
          beacon.withLength(12 + pick(60));
          for (std::size_t k = 13; k <= beacon.bytes().size(); ++k) beacon.setByte(static_cast<int>(k), byte());
          capture.frame(beacon.bytes(), pick(5) == 0 ? 0x09 : 0x00);
          break;
        }
        case 3:
          capture.frame(otherStationFrame("N0CALL", "x"));
          break;
        default: {
          Bytes junk(1 + pick(4));
          for (auto& b : junk) b = byte();
          capture.raw(junk);
        }
      }
    }
    Bytes bytes = capture.bytes();
    if (!bytes.empty() && pick(2) == 0) bytes.resize(pick(static_cast<std::uint32_t>(bytes.size())));
    expectSameReading(bytes, "round " + std::to_string(round), static_cast<unsigned>(round));
    if (::testing::Test::HasFailure()) break;
  }
}

// Frames longer than the largest frame, here 64 bytes: a beacon too long is
// thrown away in its place, its number and its record with it, and a record
// too long leaves its beacon without a time; each is told with where it
// began. Records before their frames and after them, from a file and a FIFO,
// waiting in memory and beyond it.
TEST(SatelliteFrameReader, ThrowsAwayFramesTooLongInTheirPlaces) {
  constexpr std::size_t kLargest = 64;
  const Bytes tooLong = satelliteFrame().withSequence(2).withLength(100, 0x41).bytes();
  const Bytes longRecord(100, 0x41);
  const auto beacon = [](int n) { return satelliteFrame().withSequence(static_cast<std::uint16_t>(n)).bytes(); };
  CaptureBuilder before;
  before.timestamp(1).frame(beacon(1)).timestamp(2).frame(tooLong).timestamp(3).frame(beacon(3));
  before.frame(longRecord, 0x09).frame(beacon(4)).timestamp(5).frame(beacon(5));
  CaptureBuilder after;
  after.frame(beacon(1)).frame(tooLong).frame(beacon(3)).frame(beacon(4)).frame(beacon(5));
  after.timestamp(1).timestamp(2).timestamp(3).frame(longRecord, 0x09).timestamp(5);

  for (const CaptureBuilder* capture : {&before, &after}) {
    TempDir dir;
    const std::string path = dir.file("capture.kss");
    capture->writeTo(path);
    const Reading window = byTheWindow(path);
    ASSERT_EQ(window.framesWithRecords.size(), 5u);
    // The window's frames and records, less what is too long.
    std::vector<std::tuple<std::int64_t, std::string, std::string>> expected;
    for (const int n : {1, 3, 4, 5}) {
      const auto& [frame, record] = window.framesWithRecords[static_cast<std::size_t>(n - 1)];
      expected.emplace_back(n, frame, n == 4 ? "" : record);
    }
    const Bytes& bytes = capture->bytes();
    std::vector<std::string> told;
    for (const Bytes& piece : {CaptureBuilder().frame(tooLong).bytes(), CaptureBuilder().frame(longRecord, 0x09).bytes()}) {
      const auto at = std::search(bytes.begin(), bytes.end(), piece.begin(), piece.end()) - bytes.begin();
      told.push_back("at byte " + std::to_string(at) + ": a frame longer than 64 bytes, thrown away");
    }

    for (const bool fifo : {false, true}) {
      for (const std::size_t memory : {sources::PendingItems::kMemoryLimit, kTinyMemory}) {
        SCOPED_TRACE(std::string(capture == &before ? "records first" : "records last") + (fifo ? ", FIFO" : ", file") +
                     ", memory " + std::to_string(memory));
        std::optional<FifoFeeder> feeder;
        if (fifo) feeder.emplace(dir.file("fifo"), bytes, 7);
        sources::SatelliteFrameReader reader(fifo ? dir.file("fifo") : path, memory, kLargest);
        std::vector<std::tuple<std::int64_t, std::string, std::string>> read;
        std::vector<std::string> skipped;
        while (reader.next()) {
          read.emplace_back(reader.number(), reader.frame(), reader.record());
          for (std::string& line : reader.takeSkipped()) skipped.push_back(std::move(line));
        }
        for (std::string& line : reader.takeSkipped()) skipped.push_back(std::move(line));
        EXPECT_FALSE(reader.failure().has_value());
        EXPECT_EQ(read, expected);
        EXPECT_EQ(skipped, told);
      }
    }
  }
}

// Thousands of frames wait for records that come after all of them, or for
// none at all: past the memory for waiting frames, a file is read again and
// a stream's frames go to a temporary file; either way each frame still gets
// the record at its position.
TEST(SatelliteFrameReader, FramesWaitBeyondMemoryForRecordsThatComeLate) {
  constexpr int kFrames = 25000;  // some 1.3 MB of frames
  CaptureBuilder late;
  CaptureBuilder none;
  for (int i = 0; i < kFrames; ++i) {
    const Bytes beacon = satelliteFrame().withSequence(static_cast<std::uint16_t>(i)).bytes();
    late.frame(beacon);
    none.frame(beacon);
  }
  for (int i = 0; i < kFrames; ++i) late.timestamp(1000u * static_cast<unsigned>(i));

  TempDir dir;
  for (const auto* capture : {&late, &none}) {
    const bool stamped = capture == &late;
    capture->writeTo(dir.file("capture.kss"));
    for (const bool fifo : {false, true}) {
      SCOPED_TRACE(std::string(stamped ? "late records" : "no records") + (fifo ? ", FIFO" : ", file"));
      std::optional<FifoFeeder> feeder;
      if (fifo) feeder.emplace(dir.file("fifo"), capture->bytes(), 65536);
      sources::SatelliteFrameReader reader(dir.file(fifo ? "fifo" : "capture.kss"));
      int count = 0;
      while (reader.next()) {
        const auto frame = reader.frame();
        const auto record = reader.record();
        ASSERT_EQ(HexFieldToInt(frame, 19, 20), count);
        if (stamped) {
          ASSERT_EQ(HexFieldToInt64(record, 3, 8), 1000 * count);
        } else {
          ASSERT_EQ(record, "");
        }
        ++count;
      }
      EXPECT_FALSE(reader.failure().has_value());
      EXPECT_EQ(count, kFrames);
    }
  }
}

}  // namespace
}  // namespace krvl2::testing
