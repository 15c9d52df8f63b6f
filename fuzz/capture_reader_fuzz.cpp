// SPDX-License-Identifier: GPL-3.0-or-later
// The capture reader on any bytes: both phases of ReadKssFile (the window's
// reader) and the frame reader of krvl2-dump, each checked against a model
// that reads the capture one byte at a time, step by step as the rules say.
// krvl2-dump's reader is given a largest frame small enough for the inputs
// to pass it, so that frames thrown away for their length are checked too.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/decoder_state.h"
#include "capture/kss_reader.h"
#include "sources/satellite_frame_reader.h"
#include "fuzz_support.h"

namespace krvl2::fuzz {
namespace {

constexpr std::uint8_t kFend = 0xC0;
constexpr std::uint8_t kFesc = 0xDB;

// The largest frame of krvl2-dump's reader here.
constexpr std::size_t kLargestFrame = 64;

// What a capture holds by the rules, read byte by byte.
struct ModelCapture {
  std::vector<std::string> satelliteFrames;  // data bytes, escapes in place
  std::vector<std::string> timestampRecords;
  bool cut = false;  // the file ended inside a frame: "Read beyond end of file"
  // What krvl2-dump's reader keeps of them, with the largest frame: each
  // record's data (none when it is too long, and it is then no satellite
  // frame), the satellite frames, each with whether it is too long (it is
  // then thrown away in its place), and the frames of either kind thrown away.
  std::vector<std::string> keptRecords;
  std::vector<std::string> keptSatelliteFrames;
  std::vector<bool> keptSatelliteFrameTooLong;
  std::size_t thrownAway = 0;
};

// The record of command 9 whose data begin at `at`, when it is a KISS-escaped
// 8-byte time stamp: its eight bytes, and where the file goes on after its
// closing 0xC0.
KRVL2_CHECK_CODE std::optional<std::pair<std::string, std::size_t>> escapedStamp(const std::string& file,
                                                                                 std::size_t at) {
  if (at >= file.size() || file[at] != 0x00) return std::nullopt;
  std::size_t fend = at;
  while (fend < file.size() && fend - at <= 16 && static_cast<std::uint8_t>(file[fend]) != kFend) ++fend;
  if (fend == file.size() || fend - at > 16 || fend - at < 9) return std::nullopt;
  std::string bytes;
  for (std::size_t i = at; i < fend; ++i) {
    auto byte = static_cast<std::uint8_t>(file[i]);
    if (byte == kFesc) {
      if (++i == fend) return std::nullopt;
      const auto escaped = static_cast<std::uint8_t>(file[i]);
      if (escaped != 0xDC && escaped != 0xDD) return std::nullopt;
      byte = escaped == 0xDC ? kFend : kFesc;
    }
    bytes += static_cast<char>(byte);
  }
  if (bytes.size() != 8) return std::nullopt;
  return std::make_pair(bytes, fend + 1);
}

// The reading rules, one byte at a time:
// - a frame is an opening byte (any value, not examined), a command byte C,
//   data, and a closing 0xC0; the end of the file is tested only after a
//   closing FEND, so a file that ends anywhere else is cut;
// - in a record of command 9, a data byte 0x00 and the seven bytes after it
//   are data whatever their values; the byte after those eight ends the
//   record when it is 0xC0 and is dropped otherwise (the run rule);
// - except for an 8-byte time stamp written KISS-escaped: a record of command
//   9 whose first data byte is 0x00 and whose data up to its first 0xC0 (that
//   0xC0 standing 9 to 16 bytes on) is a valid escaped form of exactly eight
//   bytes is those eight bytes, unescaped, and ends at that 0xC0;
// - a frame whose data bytes 8 to 12 are K R V L 2 shifted left by one bit
//   is the satellite's; every command-9 record is a time stamp, whatever
//   frames stand around it.
KRVL2_CHECK_CODE ModelCapture readModel(const std::string& file) {
  ModelCapture model;
  std::size_t at = 0;
  const auto next = [&](std::uint8_t& byte) {
    if (at >= file.size()) return false;
    byte = static_cast<std::uint8_t>(file[at++]);
    return true;
  };
  if (file.empty()) return model;
  for (;;) {
    std::uint8_t opening = 0;
    std::uint8_t command = 0;
    if (!next(opening) || !next(command)) {
      model.cut = true;
      return model;
    }
    std::string data;
    if (command == 0x09) {
      if (const auto stamp = escapedStamp(file, at)) {
        // Eight bytes are never a satellite frame, nor too long.
        model.timestampRecords.push_back(stamp->first);
        model.keptRecords.push_back(stamp->first);
        at = stamp->second;
        if (at == file.size()) return model;
        continue;
      }
    }
    // The bytes between the command byte and the closing FEND, all counted.
    std::size_t received = 0;
    for (;;) {
      std::uint8_t x = 0;
      if (!next(x)) {
        model.cut = true;
        return model;
      }
      if (command == 0x09 && x == 0x00) {
        data += static_cast<char>(x);
        for (int i = 0; i < 7; ++i) {
          std::uint8_t b = 0;
          if (!next(b)) {
            model.cut = true;
            return model;
          }
          data += static_cast<char>(b);
        }
        received += 8;
        std::uint8_t after = 0;
        if (!next(after)) {
          model.cut = true;
          return model;
        }
        if (after == kFend) break;
        ++received;
      } else if (x == kFend) {
        break;
      } else {
        data += static_cast<char>(x);
        ++received;
      }
    }
    static const std::string kSource = "\x96\xA4\xAC\x98\x64";
    const bool satellite = data.size() >= 12 && data.compare(7, 5, kSource) == 0;
    const bool tooLong = received > kLargestFrame;
    if (satellite) model.satelliteFrames.push_back(data);
    if (command == 0x09) {
      model.timestampRecords.push_back(data);
      model.keptRecords.push_back(tooLong ? "" : data);
      if (tooLong) ++model.thrownAway;
    }
    if (satellite && !(command == 0x09 && tooLong)) {
      model.keptSatelliteFrames.push_back(data);
      model.keptSatelliteFrameTooLong.push_back(tooLong);
      if (tooLong && command != 0x09) ++model.thrownAway;
    }
    if (at == file.size()) return model;
  }
}

// KISS escapes removed byte by byte: DB DC is C0, DB DD is DB, DB before
// anything else (or at the end) goes with the byte after it.
KRVL2_CHECK_CODE std::string unescape(const std::string& data) {
  std::string bytes;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (static_cast<std::uint8_t>(data[i]) != kFesc) {
      bytes += data[i];
      continue;
    }
    ++i;
    if (i >= data.size()) break;
    if (static_cast<std::uint8_t>(data[i]) == 0xDC) bytes += static_cast<char>(kFend);
    if (static_cast<std::uint8_t>(data[i]) == 0xDD) bytes += static_cast<char>(kFesc);
  }
  return bytes;
}

KRVL2_CHECK_CODE void checkList(const FrameList& list, const std::vector<std::string>& expected, bool unescaped, const char* name) {
  check(list.size() == expected.size(), std::string(name) + ": wrong number of entries");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string want = hexText(unescaped ? unescape(expected[i]) : expected[i]);
    check(list.at(static_cast<std::int64_t>(i)) == want, std::string(name) + ": entry " + std::to_string(i));
  }
  check(list.at(static_cast<std::int64_t>(expected.size())).empty(), std::string(name) + ": past the end");
}

void checkWindowsReader(const MemoryFile& file, const std::string& bytes, const ModelCapture& model) {
  DecoderState state;
  state.StartDirectory = "/nonexistent-start";  // the reader's chdir may fail: that is ignored
  state.SatelliteFramesEscaped.append("AA ");
  state.TimestampRecords.append("BB ");
  state.SatelliteFrameCount = 7;

  KssCapture capture = ReadKssFile(state, file.path());
  // The first phase leaves nothing of the capture before.
  check(state.SatelliteFramesEscaped.empty() && state.SatelliteFrames.empty() && state.TimestampRecords.empty() &&
            state.SatelliteFrameCount == 0,
        "first phase: lists not emptied");
  check(capture.isEmpty() == bytes.empty(), "first phase: empty file");

  std::int32_t lastCount = -1;
  const auto failure = capture.readAvailableFrames(state, [&](std::int32_t count) {
    check(count == state.SatelliteFrameCount && count >= lastCount, "running count");
    lastCount = count;
  });
  check(failure.has_value() == model.cut, "second phase: cut or not");
  if (failure) check(failure->message() == "Read beyond end of file", "second phase: message " + failure->message());
  check(state.SatelliteFrameCount == static_cast<std::int32_t>(model.satelliteFrames.size()), "frame count");
  checkList(state.SatelliteFramesEscaped, model.satelliteFrames, false, "SatelliteFramesEscaped");
  checkList(state.SatelliteFrames, model.satelliteFrames, true, "SatelliteFrames");
  checkList(state.TimestampRecords, model.timestampRecords, false, "TimestampRecords");
}

void checkDumpsReader(const MemoryFile& file, const ModelCapture& model) {
  sources::SatelliteFrameReader reader(file.path(), sources::PendingItems::kMemoryLimit, kLargestFrame);
  std::size_t n = 0;
  std::size_t told = 0;
  while (reader.next()) {
    told += reader.takeSkipped().size();
    // The frames thrown away keep their numbers.
    while (n < model.keptSatelliteFrames.size() && model.keptSatelliteFrameTooLong[n]) ++n;
    check(n < model.keptSatelliteFrames.size(), "dump reader: a frame too many");
    check(reader.number() == static_cast<std::int64_t>(n + 1), "dump reader: frame number");
    check(reader.frame() == hexText(unescape(model.keptSatelliteFrames[n])), "dump reader: frame " + std::to_string(n));
    const std::string record = n < model.keptRecords.size() ? hexText(model.keptRecords[n]) : "";
    check(reader.record() == record, "dump reader: record of frame " + std::to_string(n));
    ++n;
  }
  told += reader.takeSkipped().size();
  while (n < model.keptSatelliteFrames.size() && model.keptSatelliteFrameTooLong[n]) ++n;
  check(n == model.keptSatelliteFrames.size(), "dump reader: frames missing");
  check(reader.failure().has_value() == model.cut, "dump reader: cut or not");
  // A frame cut by the end of the file is not told about: it never ended.
  check(told == model.thrownAway, "dump reader: frames thrown away told");
}

}  // namespace
}  // namespace krvl2::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krvl2::fuzz;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  static MemoryFile file("");
  file.refill(bytes);
  const ModelCapture model = readModel(bytes);
  checkWindowsReader(file, bytes, model);
  checkDumpsReader(file, model);
  return 0;
}
