// SPDX-License-Identifier: GPL-3.0-or-later
// The capture reader on small captures: framing, the command-9 rule, the
// satellite test, unescaping, and what survives a damaged capture.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "beacon/reception_time.h"
#include "capture/kss_reader.h"
#include "support/capture_builder.h"
#include "support/fifo_feeder.h"
#include "support/temp_dir.h"

namespace krvl2 {
namespace {

using testing::Bytes;
using testing::CaptureBuilder;
using testing::hexText;
using testing::satelliteFrame;

// What one read of a capture leaves: whether the file counted as empty, the escaped frames,
// unescaped frames and time-stamp records read back as texts, the satellite frame count, the
// failure message (empty when none) and each value handed to the progress callback.
struct ReadResult {
  bool empty = false;
  std::vector<std::string> escaped;
  std::vector<std::string> frames;
  std::vector<std::string> timestamps;
  // Always overwritten from the state by readCapture, whether or not the read failed.
  std::int32_t count = -1;
  std::string error;
  std::vector<std::int32_t> progress;
};

// Reads every entry through at(), which keeps a text made on its first read; the index is widened
// to the signed type at() takes.
std::vector<std::string> entries(const FrameList& list) {
  std::vector<std::string> result;
  for (std::size_t i = 0; i < list.size(); ++i) result.emplace_back(list.at(static_cast<std::int64_t>(i)));
  return result;
}

// Writes exactly the given bytes to a temporary file, opens it with ReadKssFile and reads its
// frames only when the open did not find it empty; a Failure from either step becomes the error.
// The lists are gathered from the state after the try, so frames completed before a failure still
// show, as the damaged-capture test relies on.
ReadResult readCapture(const Bytes& bytes, DecoderState& state) {
  testing::TempDir dir;
  const auto path = dir.file("capture.kss");
  CaptureBuilder().raw(bytes).writeTo(path);
  ReadResult result;
  try {
    auto capture = ReadKssFile(state, path);
    result.empty = capture.isEmpty();
    // Each progress value is recorded in order, so a test can check how the reader reports its way
    // through the capture.
    if (!result.empty) capture.readFrames(state, [&](std::int32_t n) { result.progress.push_back(n); });
  } catch (const Failure& failure) {
    result.error = failure.message();
  }
  result.escaped = entries(state.SatelliteFramesEscaped);
  result.frames = entries(state.SatelliteFrames);
  result.timestamps = entries(state.TimestampRecords);
  result.count = state.SatelliteFrameCount;
  return result;
}

// A fresh state for each read, so nothing of an earlier capture can leak into the result.
ReadResult readCapture(const Bytes& bytes) {
  DecoderState state;
  return readCapture(bytes, state);
}

// Joins byte pieces in order, so a case can mix frames made by the builder with raw bytes around
// them.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The builder's default satellite frame, used unescaped as what the reader should keep, and by
// hexText as the text it should read back.
const Bytes kBeacon = satelliteFrame().bytes();
const std::string kBeaconText = hexText(kBeacon);
// Without a 00 byte, which in a command-9 record would start a run.
const Bytes kShortBeacon = testing::ax25Frame("CQ", "KRVL2", {0x11, 0x22});
const std::string kShortBeaconText = hexText(kShortBeacon);

// The state is filled beforehand, so the test shows that even an empty file clears the frames and
// sets the count to 0. The export path is still made from StartDirectory and the capture's name.
TEST(ReadKssFile, EmptyFileIsReportedAndNothingIsRead) {
  DecoderState state;
  state.StartDirectory = "/start";
  state.SatelliteFrames.append("01 ");
  state.SatelliteFrameCount = 1;
  const auto result = readCapture({}, state);
  EXPECT_TRUE(result.empty);
  EXPECT_EQ(result.error, "");
  EXPECT_TRUE(result.frames.empty());
  EXPECT_EQ(result.count, 0);
  EXPECT_EQ(state.HexExportPath, "/start/capture.HEX");
}

// A pipe reports no size: only a regular file of 0 bytes is empty, and
// anything else is read to its end.
TEST(ReadKssFile, AFifoIsReadToItsEnd) {
  // The same path serves both rounds; each FifoFeeder writes its bytes into the pipe while the
  // reader reads from it.
  testing::TempDir dir;
  const auto fifo = dir.file("capture.fifo");
  for (const bool withFrame : {true, false}) {
    SCOPED_TRACE(withFrame);
    testing::FifoFeeder feeder(fifo, withFrame ? CaptureBuilder().frame(kBeacon).bytes() : Bytes{}, 16);
    DecoderState state;
    auto capture = ReadKssFile(state, fifo);
    EXPECT_FALSE(capture.isEmpty());
    // readAvailableFrames gives a failure back instead of throwing it: a pipe with nothing in it
    // is not an empty file, so it is read and ends with the end-of-file failure, while one
    // carrying a whole frame ends cleanly.
    const auto failure = capture.readAvailableFrames(state);
    EXPECT_EQ(failure ? failure->message() : "", withFrame ? "" : "Read beyond end of file");
    EXPECT_EQ(entries(state.SatelliteFrames), withFrame ? std::vector{kBeaconText} : std::vector<std::string>{});
  }
}

TEST(ReadKssFile, Framing) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<std::string> escaped;
    std::vector<std::string> timestamps;
    const char* error;
  };
  const Bytes beaconFrame = CaptureBuilder().frame(kBeacon).bytes();
  // Each case gives the satellite frames expected in the escaped list, the time-stamp records as
  // texts, and the failure message, empty when the read should end cleanly.
  const Case cases[] = {
      {"one byte", {0xC0}, {}, {}, "Read beyond end of file"},
      {"frame without data", {0xC0, 0x00, 0xC0}, {}, {}, ""},
      {"empty time-stamp record", {0xC0, 0x09, 0xC0}, {}, {""}, ""},
      {"a satellite frame", beaconFrame, {kBeaconText}, {}, ""},
      {"opening byte not examined", concat({{0x55, 0x00}, kBeacon, {0xC0}}), {kBeaconText}, {}, ""},
      {"missing closing FEND", concat({beaconFrame, {0xC0, 0x00}, kBeacon}), {kBeaconText}, {},
       "Read beyond end of file"},
      {"extra FEND at the end", concat({beaconFrame, {0xC0}}), {kBeaconText}, {}, "Read beyond end of file"},
      {"trailing empty frame", concat({beaconFrame, {0xC0, 0x00, 0xC0}}), {kBeaconText}, {}, ""},
      // Frame 2 loses its command byte to the shared FEND: shifted and not kept.
      {"shared FEND", concat({beaconFrame, {0x00}, kBeacon, {0xC0}}), {kBeaconText}, {}, ""},
      {"doubled FEND", concat({{0xC0, 0xC0, 0x00}, kBeacon, {0xC0}}), {}, {}, ""},
      {"KISS port 1", CaptureBuilder().frame(kBeacon, 0x10).bytes(), {kBeaconText}, {}, ""},
      {"satellite frame with command 9", CaptureBuilder().frame(kShortBeacon, 0x09).bytes(), {kShortBeaconText},
       {kShortBeaconText}, ""},
      {"command 0x19 is no time stamp", {0xC0, 0x19, 0x00, 0x01, 0xC0}, {}, {}, ""},
      {"8-byte record with C0 inside", {0xC0, 0x09, 0x00, 0x00, 0x01, 0xC0, 0x08, 0xDA, 0xCE, 0xFB, 0xC0}, {},
       {"00 00 01 C0 08 DA CE FB "}, ""},
      {"ninth byte of a run dropped", {0xC0, 0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 0x00, 0x41, 0xC0}, {},
       {"00 01 02 03 04 05 06 07 41 "}, ""},
      {"a new run at each later 00", {0xC0, 0x09, 0x00, 1, 2, 3, 4, 5, 6, 7, 0x99, 0x00, 0xC0, 2, 3, 4, 5, 6, 7, 0xC0},
       {}, {"00 01 02 03 04 05 06 07 00 C0 02 03 04 05 06 07 "}, ""},
      // A text record whose 00 run passes over its closing FEND and swallows
      // the opening FEND, the command byte and the start of the next frame.
      {"text record swallows the next frame",
       {0xC0, 0x09, 0x41, 0x00, 0x42, 0xC0, 0xC0, 0x00, 0x11, 0x22, 0x33, 0x44, 0xC0}, {},
       {"41 00 42 C0 C0 00 11 22 33 "}, ""},
      {"KRVL2 only as destination", CaptureBuilder().frame(testing::ax25Frame("KRVL2", "N0CALL", {1, 2})).bytes(), {},
       {}, ""},
      {"KRVL2 with a sixth character and an SSID",
       CaptureBuilder().frame(testing::ax25Frame("CQ", "KRVL2X", {1}, 7)).bytes(),
       {hexText(testing::ax25Frame("CQ", "KRVL2X", {1}, 7))}, {}, ""},
      {"record cut inside its run", {0xC0, 0x09, 0x00, 1, 2}, {}, {}, "Read beyond end of file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = readCapture(c.bytes);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.escaped, c.escaped);
    EXPECT_EQ(result.timestamps, c.timestamps);
    // The count must equal the number of escaped entries: each satellite frame kept is counted
    // once, and records and other frames are not.
    EXPECT_EQ(result.count, static_cast<std::int32_t>(c.escaped.size()));
  }
}

// Time-stamp records as loggers write them, raw or KISS-escaped, each between
// two satellite frames: the reception time each gives, and both frames read.
TEST(ReadKssFile, TimeStampsWrittenRawOrEscaped) {
  // The milliseconds 01 97 DB C0 08 C3, written escaped.
  const Bytes escapedStamp = {0x00, 0x00, 0x01, 0x97, 0xDB, 0xDD, 0xDB, 0xDC, 0x08, 0xC3};
  struct Case {
    std::string what;
    Bytes data;  // between the command byte and the closing FEND
    // nullopt means no millisecond time is expected; the case's name then tells whether a text
    // time or none at all is expected.
    std::optional<std::int64_t> millis;
  };
  std::vector<Case> cases = {
      {"raw stamp", {0x00, 0x00, 0x01, 0x68, 0x08, 0xDA, 0xCE, 0xFB}, 0x0168'08DA'CEFB},
      {"raw stamp with C0 and DB", {0x00, 0x00, 0x01, 0xC0, 0x08, 0xDB, 0xCE, 0xFB}, 0x01C0'08DB'CEFB},
      {"escaped stamp", escapedStamp, 0x0197'DBC0'08C3},
      {"every byte after the first escaped",
       {0x00, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC, 0xDB, 0xDD, 0xDB, 0xDC},
       0xDBC0'DBC0'DBC0},
      // Under the run rule its run would pass over the closing FEND and take
      // in the next frame.
      {"escaped stamp ending in 00", {0x00, 0x00, 0x01, 0x97, 0xDB, 0xDC, 0x08, 0xDB, 0xDC, 0x00}, 0x0197'C008'C000},
      // Records that are no escaped stamp keep the run rule.
      {"ninth byte dropped", {0x00, 0x00, 0x01, 0x68, 0x08, 0xDA, 0xCE, 0xFB, 0x41}, 0x0168'08DA'CEFB},
      {"escapes giving nine bytes", {0x00, 0x00, 0x01, 0x97, 0xDB, 0xDC, 0x08, 0xC3, 0x44, 0x55}, std::nullopt},
      {"not a valid escape", {0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xDB, 0x41, 0x05}, 0x0102'0304'DB41},
      {"long record", {0x00, 1, 2, 3, 4, 5, 6, 7, 0x99, 0x41, 0x42}, std::nullopt},
      {"text record", {'2', '0', '1', '9', '-', '0', '1', '-', '0', '1', ' ', '1', '0', ':', '0', '0',
                       ':', '0', '0', '.', '0', '0', '0', ' ', 'U', 'T', 'C'}, std::nullopt},
  };
  // One escape in each place of the stamp but its first byte, of either kind.
  for (std::size_t place = 1; place < 8; ++place) {
    // Builds a stamp with C0 or DB in one place, escapes it as a logger would, and works out the
    // expected time from bytes 2 to 7, big-endian. With C0 in place 3 the bytes 01 C0 08 DA CE FB
    // give 0x01C008DACEFB; a change in place 1 leaves the time at 0x016808DACEFB, since that byte
    // is not part of the time.
    for (const std::uint8_t special : {0xC0, 0xDB}) {
      Bytes stamp = {0x00, 0x00, 0x01, 0x68, 0x08, 0xDA, 0xCE, 0xFB};
      stamp[place] = special;
      std::int64_t millis = 0;
      for (std::size_t i = 2; i < 8; ++i) millis = millis << 8 | stamp[i];
      cases.push_back({"escape in byte " + std::to_string(place + 1), testing::kissEscape(stamp), millis});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Placing each record between two beacons proves that it neither swallows the next frame nor
    // is swallowed: the count must be 2 and exactly one record kept.
    const auto result = readCapture(concat({CaptureBuilder().frame(kBeacon).bytes(), {0xC0, 0x09}, c.data, {0xC0},
                                            CaptureBuilder().frame(kBeacon).bytes()}));
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.count, 2);
    ASSERT_EQ(result.timestamps.size(), 1u);
    // receptionTimeOf judges the kept record's text, so this checks what the reader kept and not
    // only that something was kept.
    const ReceptionTime time = receptionTimeOf(result.timestamps[0]);
    if (c.millis) {
      EXPECT_EQ(time.form, ReceptionTime::Form::Milliseconds);
      EXPECT_EQ(time.unixMillis, *c.millis);
    } else if (c.what == "text record") {
      EXPECT_EQ(time.form, ReceptionTime::Form::Text);
    } else {
      EXPECT_EQ(time.form, ReceptionTime::Form::None);
    }
  }
}

TEST(ReadKssFile, EscapesAreKeptForTheSatelliteTestAndRemovedAfter) {
  // A 0xC0 data byte after the source address: kept, and unescaped.
  const Bytes withEscapes = satelliteFrame().setByte(19, 0xC0).setByte(20, 0xDB).bytes();
  // A 0xC0 inside the destination address moves the source callsign: not kept.
  const Bytes early = satelliteFrame().setByte(3, 0xC0).bytes();
  // Only the first frame passes the satellite test, which the count of 1 confirms.
  const auto result = readCapture(CaptureBuilder().frame(withEscapes).frame(early).bytes());
  ASSERT_EQ(result.count, 1);
  // The escaped list keeps the frame as written, where DB DC and DB DD stand for C0 and DB; the
  // plain list holds the original bytes.
  EXPECT_NE(result.escaped[0].find("DB DC DB DD "), std::string::npos);
  EXPECT_EQ(result.frames, std::vector<std::string>{hexText(withEscapes)});
}

// One value reaches the callback per completed frame, matching the satellite frames counted so
// far: 0 after the first stamp, 1 after the beacon, the other station's frame and the second
// stamp, and 2 after the second beacon. The cut frame at the end adds none.
TEST(ReadKssFile, DamagedCaptureKeepsTheFramesCompletedBeforeTheDamage) {
  CaptureBuilder capture;
  capture.timestamp(1000).frame(kBeacon).frame(testing::otherStationFrame("N0CALL", "hi")).timestamp(2000);
  capture.frame(satelliteFrame().withSequence(2).bytes()).raw({0xC0, 0x00, 0x96, 0xA4});
  const auto result = readCapture(capture.bytes());
  EXPECT_EQ(result.error, "Read beyond end of file");
  EXPECT_EQ(result.count, 2);
  EXPECT_EQ(result.frames.size(), 2u);
  EXPECT_EQ(result.frames[1], hexText(satelliteFrame().withSequence(2).bytes()));
  EXPECT_EQ(result.timestamps.size(), 2u);
  EXPECT_EQ(result.progress, (std::vector<std::int32_t>{0, 1, 1, 1, 2}));
}

// A 5000-byte frame reads back as 15000 characters, two digits and a space for each byte.
TEST(ReadKssFile, LongFramesReadBackWhole) {
  const Bytes longFrame = satelliteFrame().withLength(5000, 0x5A).bytes();
  const auto result = readCapture(CaptureBuilder().frame(longFrame).frame(longFrame).bytes());
  ASSERT_EQ(result.frames.size(), 2u);
  EXPECT_EQ(result.frames[0].size(), 15000u);
  EXPECT_EQ(result.frames[1], hexText(longFrame));
}

TEST(ReadKssFile, FramesLongerThanTheReadBufferAreWhole) {
  // Three mebibytes of C0, each written escaped and so doubled in the file; the stamp after it
  // must still be read, so reading goes on past the frame.
  const Bytes huge = satelliteFrame().withLength(3 << 20, 0xC0).bytes();
  const auto result = readCapture(CaptureBuilder().frame(huge).timestamp(5).bytes());
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_EQ(result.frames[0], hexText(huge));
  EXPECT_EQ(result.timestamps.size(), 1u);
}

// The same state is read twice: the second capture replaces the frames, records and count instead
// of adding to them.
TEST(ReadKssFile, ASecondOpenReplacesTheFirstCapture) {
  DecoderState state;
  readCapture(CaptureBuilder().frame(kBeacon).frame(kBeacon).timestamp(1).bytes(), state);
  const Bytes other = satelliteFrame().withSequence(9).bytes();
  const auto result = readCapture(CaptureBuilder().frame(other).bytes(), state);
  EXPECT_EQ(result.frames, std::vector<std::string>{hexText(other)});
  EXPECT_TRUE(result.timestamps.empty());
  EXPECT_EQ(result.count, 1);
}

// The failed open throws before touching the state: the count, frames and export path all stay as
// the first capture left them.
TEST(ReadKssFile, AFailedOpenLeavesThePreviousCapture) {
  DecoderState state;
  state.StartDirectory = "/start";
  readCapture(CaptureBuilder().frame(kBeacon).bytes(), state);
  EXPECT_THROW(ReadKssFile(state, "/nonexistent/dir/pass.kss"), Failure);
  EXPECT_EQ(state.SatelliteFrameCount, 1);
  EXPECT_EQ(state.SatelliteFrames.size(), 1u);
  EXPECT_EQ(state.HexExportPath, "/start/capture.HEX");
}

TEST(UnescapeFrame, Examples) {
  // A DB followed by a pair other than DC or DD drops both, and a DB at the end is dropped. In "DB
  // DB DC " the first DB takes the second with it, leaving DC plain.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"DB DC ", "C0 "},
      {"DB DD ", "DB "},
      {"01 DB 41 02 ", "01 02 "},
      {"01 DB ", "01 "},
      {"DB DB DC ", "DC "},
      {"DB DC DD ", "C0 DD "},
      {"0D BD CD ", "0D BD CD "},  // only whole pairs are compared
  };
  for (const auto& [escaped, plain] : cases) EXPECT_EQ(UnescapeFrame(escaped), plain) << escaped;
}

TEST(ExportPath, ReplacesTheExtensionOfTheFileName) {
  // The extension after the last dot of the file name, of any case, is replaced with .HEX, and the
  // file's directory is swapped for the one given; a name ending in a dot loses that dot.
  const std::pair<const char*, const char*> cases[] = {
      {"/data/pass.kss", "/home/op/pass.HEX"},
      {"/data/pass.2024.kss", "/home/op/pass.2024.HEX"},
      {"/data/pass", "/home/op/pass.HEX"},
      {"/data/pass.", "/home/op/pass.HEX"},
      {"/data/.kss", "/home/op/.HEX"},
      {"/data.d/Pass.KsS", "/home/op/Pass.HEX"},
      {"pass.bin", "/home/op/pass.HEX"},
  };
  for (const auto& [capture, expected] : cases) EXPECT_EQ(exportPathFor("/home/op", capture), expected);
  // The directory and name are joined with a slash even when the directory is the root, giving two
  // slashes.
  EXPECT_EQ(exportPathFor("/", "/data/pass.kss"), "//pass.HEX");
}

}  // namespace
}  // namespace krvl2

namespace krvl2 {
namespace {

// The reader unescapes from the bytes as it goes; that must agree with
// UnescapeFrame on the text for any frame, dangling and unknown escapes included.
TEST(ReadKssFile, UnescapingAgreesWithUnescapeFrameOnRandomFrames) {
  // A fixed seed makes the same frames on every run; each call advances a linear congruential step
  // and gives 15 bits of it.
  std::uint32_t seed = 12345;
  auto nextRandom = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  const std::uint8_t alphabet[] = {0xDB, 0xDC, 0xDD, 0x00, 0x41, 0xC0};
  CaptureBuilder capture;
  for (int frame = 0; frame < 300; ++frame) {
    auto beacon = testing::satelliteFrame();
    // Frame lengths range from 12 to 51.
    const auto length = 12 + nextRandom() % 40;
    beacon.withLength(length);
    // Only the bytes from 13 on are drawn, so the earlier bytes the satellite test reads stay as
    // built and every frame is kept, as the count of 300 requires.
    for (std::size_t k = 13; k <= length; ++k) beacon.setByte(static_cast<int>(k), alphabet[nextRandom() % 5]);
    // Raw, so that unescaped DB pairs of every kind reach the reader.
    capture.raw({0xC0, 0x00}).raw(beacon.bytes()).raw({0xC0});
  }
  DecoderState state;
  const auto result = readCapture(capture.bytes(), state);
  ASSERT_EQ(result.error, "");
  ASSERT_EQ(result.count, 300);
  // For every frame, what the reader unescaped from the bytes must equal UnescapeFrame applied to
  // the escaped text it kept.
  for (std::size_t i = 0; i < result.escaped.size(); ++i) {
    EXPECT_EQ(result.frames[i], UnescapeFrame(result.escaped[i])) << result.escaped[i];
  }
}

}  // namespace
}  // namespace krvl2
