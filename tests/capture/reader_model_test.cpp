// SPDX-License-Identifier: GPL-3.0-or-later
// The capture reader against a deliberately simple model of it: the file read
// one byte at a time, each frame built as text as it is read, the satellite
// test made on that text, and UnescapeFrame applied to the text. A command-9
// record whose first data byte is 0x00 is first looked at whole, for the
// 8-byte time stamp some loggers write KISS-escaped. The reader
// works on large blocks of the file, hands out frames where they lie in its
// buffer, gathers those that span two reads and keeps some texts as bytes
// until they are read; on any capture, whole or cut, the lists, the count,
// the running counts and the failure must be the model's.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "capture/kss_reader.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2 {
namespace {

using testing::Bytes;
using testing::CaptureBuilder;

struct Lists {
  std::vector<std::string> escaped;
  std::vector<std::string> frames;
  std::vector<std::string> timestamps;
  std::int32_t count = 0;
  std::vector<std::int32_t> progress;
  std::string failure;
  bool operator==(const Lists&) const = default;
};

Lists byTheModel(const Bytes& file) {
  Lists model;
  if (file.empty()) return model;  // an empty file is not read
  std::size_t position = 0;
  const auto readByte = [&](std::uint8_t& byte) {
    if (position == file.size()) return false;
    byte = file[position++];
    return true;
  };
  const auto hexOf = [](std::uint8_t byte) { return ByteToHex(byte) + ' '; };
  // An escaped 8-byte stamp: the bytes from `start` up to the first 0xC0 among
  // the next 17, at least 9 of them, are a valid escaped form of exactly eight
  // bytes. Gives its text and where its 0xC0 stands, or nothing.
  const auto escapedStamp = [&](std::size_t start) -> std::optional<std::pair<std::string, std::size_t>> {
    std::size_t fend = start;
    while (fend < file.size() && fend < start + 17 && file[fend] != 0xC0) ++fend;
    if (fend == file.size() || fend == start + 17 || fend - start < 9) return std::nullopt;
    std::string text;
    int bytes = 0;
    for (std::size_t i = start; i < fend; ++i) {
      std::uint8_t byte = file[i];
      if (byte == 0xDB) {
        if (++i == fend || (file[i] != 0xDC && file[i] != 0xDD)) return std::nullopt;
        byte = file[i] == 0xDC ? 0xC0 : 0xDB;
      }
      text += hexOf(byte);
      ++bytes;
    }
    if (bytes != 8) return std::nullopt;
    return std::make_pair(text, fend);
  };
  for (;;) {
    std::uint8_t opening = 0;
    std::uint8_t command = 0;
    std::string text;
    bool complete = false;
    if (readByte(opening) && readByte(command)) {
      if (command == 0x09 && position < file.size() && file[position] == 0x00) {
        if (const auto stamp = escapedStamp(position)) {
          text = stamp->first;
          position = stamp->second + 1;
          complete = true;
        }
      }
      std::uint8_t x = 0;
      while (!complete && readByte(x)) {
        if (command == 0x09 && x == 0x00) {
          text += hexOf(x);
          std::uint8_t b = 0;
          int taken = 0;
          while (taken < 7 && readByte(b)) {
            text += hexOf(b);
            ++taken;
          }
          if (taken < 7 || !readByte(b)) break;
          complete = b == 0xC0;
        } else if (x == 0xC0) {
          complete = true;
        } else {
          text += hexOf(x);
        }
      }
    }
    if (!complete) {
      model.failure = "Read beyond end of file";
      break;
    }
    if (text.size() >= 35 && text.substr(21, 14) == "96 A4 AC 98 64") {
      model.escaped.push_back(text);
      ++model.count;
    }
    if (command == 0x09) model.timestamps.push_back(text);
    model.progress.push_back(model.count);
    if (position == file.size()) break;
  }
  for (const std::string& escaped : model.escaped) model.frames.push_back(UnescapeFrame(escaped));
  return model;
}

std::vector<std::string> entries(const FrameList& list) {
  std::vector<std::string> result;
  for (std::size_t i = 0; i < list.size(); ++i) result.emplace_back(list.at(static_cast<std::int64_t>(i)));
  return result;
}

Lists byTheReader(const Bytes& file, DecoderState& state) {
  static const testing::TempDir dir;
  const std::string path = dir.file("capture.kss");
  CaptureBuilder().raw(file).writeTo(path);
  Lists read;
  auto capture = ReadKssFile(state, path);
  if (!capture.isEmpty()) {
    const auto failure = capture.readAvailableFrames(state, [&](std::int32_t n) { read.progress.push_back(n); });
    if (failure) read.failure = failure->message();
  }
  // The lists are read in an order of their own, so that texts made when
  // first read are made in every order.
  read.timestamps = entries(state.TimestampRecords);
  read.escaped = entries(state.SatelliteFramesEscaped);
  read.frames = entries(state.SatelliteFrames);
  read.count = state.SatelliteFrameCount;
  return read;
}

void PrintTo(const Lists& lists, std::ostream* out) {
  *out << lists.escaped.size() << " satellite frames, " << lists.timestamps.size() << " records, count "
       << lists.count << ", failure \"" << lists.failure << "\"";
}

// Random captures built of the pieces that trip a reader: time stamps of both
// forms and records with runs, beacons with every kind of escape (unknown and
// dangling ones too) and sent with command 9, other stations' frames, stray
// bytes, frames longer than the reader's buffer, and a cut at any byte.
class CaptureMaker {
 public:
  explicit CaptureMaker(std::uint32_t seed) : random_(seed) {}

  Bytes make(std::size_t pieces, bool large) {
    CaptureBuilder capture;
    for (std::size_t p = 0; p < pieces; ++p) addPiece(capture, large);
    Bytes bytes = capture.bytes();
    if (!bytes.empty() && pick(3) == 0) bytes.resize(pick(static_cast<std::uint32_t>(bytes.size())));
    return bytes;
  }

 private:
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(random_() % n); }

  std::uint8_t byte() {
    static constexpr std::uint8_t special[] = {0xC0, 0xDB, 0xDC, 0xDD, 0x00, 0x09};
    return pick(4) == 0 ? special[pick(6)] : static_cast<std::uint8_t>(random_());
  }

  void addPiece(CaptureBuilder& capture, bool large) {
    switch (pick(8)) {
      case 0:
        capture.timestamp(random_() % (std::uint64_t{1} << 48));
        break;
      case 1:
        if (pick(2) == 0) {
          capture.textTimestamp("2019-01-01 10:00:00.000 UTC");
        } else {
          // An 8-byte stamp written KISS-escaped, as some loggers write it.
          Bytes stamp = {0x00, 0x00};
          for (int k = 0; k < 6; ++k) stamp.push_back(pick(3) == 0 ? (pick(2) == 0 ? 0xC0 : 0xDB) : byte());
          Bytes record = {0xC0, 0x09};
          for (const auto b : testing::kissEscape(stamp)) record.push_back(b);
          record.push_back(0xC0);
          capture.raw(record);
        }
        break;
      case 2: {
        // A record whose 00 starts runs, raw 0xC0 and all.
        Bytes record = {0xC0, 0x09};
        for (auto n = pick(20); n > 0; --n) record.push_back(byte());
        record.push_back(0xC0);
        capture.raw(record);
        break;
      }
      case 3:
      case 4: {
        auto beacon = testing::satelliteFrame().withSequence(static_cast<std::uint16_t>(random_()));
        const std::size_t length = large && pick(3000) == 0 ? (1u << 20) + pick(1u << 19) : 12 + pick(80);
        beacon.withLength(length);
        for (std::size_t k = 13; k <= length; ++k) beacon.setByte(static_cast<int>(k), byte());
        const std::uint8_t command = pick(6) == 0 ? 0x09 : pick(2) == 0 ? 0x00 : 0x10;
        if (pick(3) == 0) {
          // Written raw, so that escape pairs of every kind reach the reader.
          Bytes frame = {0xC0, command};
          for (const auto b : beacon.bytes()) frame.push_back(b == 0xC0 ? 0x41 : b);
          frame.push_back(0xC0);
          capture.raw(frame);
        } else {
          capture.frame(beacon.bytes(), command);
        }
        break;
      }
      case 5:
        capture.frame(testing::otherStationFrame("N0CALL", std::string(1 + pick(large ? 3000 : 60), 'x')));
        break;
      default: {
        Bytes junk(1 + pick(3));
        for (auto& b : junk) b = byte();
        capture.raw(junk);
      }
    }
  }

  std::mt19937 random_;
};

TEST(ReaderAgainstModel, SmallRandomCaptures) {
  CaptureMaker maker(4711);
  for (int round = 0; round < 400; ++round) {
    const Bytes capture = maker.make(round % 25, false);
    DecoderState state;
    ASSERT_EQ(byTheReader(capture, state), byTheModel(capture)) << "round " << round;
  }
}

// Captures of several megabytes, so that frames of every kind and length
// meet the ends of the reader's buffer at every offset.
TEST(ReaderAgainstModel, CapturesLargerThanTheReadBuffer) {
  CaptureMaker maker(1984);
  for (int round = 0; round < 2; ++round) {
    const Bytes capture = maker.make(40000, true);
    DecoderState state;
    ASSERT_EQ(byTheReader(capture, state), byTheModel(capture)) << "round " << round;
  }
}

// One state opened again and again, as the window opens capture after
// capture: nothing of an earlier capture shows in a later one.
TEST(ReaderAgainstModel, OneStateOpenedAgain) {
  CaptureMaker maker(27);
  DecoderState state;
  for (int round = 0; round < 60; ++round) {
    const Bytes capture = maker.make(round % 40, round % 20 == 0);
    ASSERT_EQ(byTheReader(capture, state), byTheModel(capture)) << "round " << round;
  }
}

}  // namespace
}  // namespace krvl2
