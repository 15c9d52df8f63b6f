// SPDX-License-Identifier: GPL-3.0-or-later
// The recorded capture: appended to, never left with half a frame behind a
// whole one, and never appended to when it is no capture or in use.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "capture/failure.h"
#include "live/capture_recorder.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

constexpr std::size_t kLargest = 4096;
const Bytes kBeacon = satelliteFrame().bytes();
const Bytes kStamp = {0x00, 0x00, 0x01, 0x68, 0x08, 0xDA, 0xCE, 0xFB};

std::string bytesOf(const CaptureBuilder& capture) { return {capture.bytes().begin(), capture.bytes().end()}; }

std::string openFailure(const std::string& path) {
  try {
    live::CaptureRecorder recorder(path, kLargest);
    return "";
  } catch (const Failure& failure) {
    return failure.message();
  }
}

TEST(CaptureRecorder, AppendsARecordAndItsFrameAndCountsTheBeaconsBefore) {
  TempDir dir;
  const std::string path = dir.file("pass.kss");
  const CaptureBuilder earlier = CaptureBuilder().timestamp(1).frame(kBeacon).frame(otherStationFrame("N0CALL", "x"));
  earlier.writeTo(path);
  {
    live::CaptureRecorder recorder(path, kLargest);
    EXPECT_EQ(recorder.satelliteFramesBefore(), 1);
    EXPECT_EQ(recorder.notice(), "");
    recorder.write(kStamp, 0x00, kBeacon);
    recorder.write({}, 0x10, Bytes{0x41, 0x42});
    recorder.close();
  }
  const CaptureBuilder expected =
      CaptureBuilder(earlier).raw({0xC0, 0x09}).raw(kStamp).raw({0xC0}).frame(kBeacon).frame({0x41, 0x42}, 0x10);
  EXPECT_EQ(fileContent(path), bytesOf(expected));
}

TEST(CaptureRecorder, RemovesAFrameCutAtTheEndButAppendsToNothingElse) {
  TempDir dir;
  Bytes half = CaptureBuilder().frame(kBeacon).bytes();
  half.resize(20);
  const Bytes stampRecord = CaptureBuilder().raw({0xC0, 0x09}).raw(kStamp).raw({0xC0}).bytes();
  Bytes stampAndHalf = stampRecord;
  stampAndHalf.insert(stampAndHalf.end(), half.begin(), half.end());
  const struct {
    Bytes cut;
    std::string notice;
  } cuts[] = {
      {half, "removed a frame cut short at its end (20 bytes)"},
      // A stray FEND, as a logger killed between two frames leaves it.
      {{0xC0}, "removed a frame cut short at its end (1 byte)"},
      // A time stamp whose frame was cut, or never written: kept, it would
      // stamp the next frame appended, and each later stamp the frame before.
      {stampAndHalf, "removed a frame cut short and its time stamp at its end (31 bytes)"},
      {stampRecord, "removed a time stamp without its frame at its end (11 bytes)"},
  };
  for (const auto& c : cuts) {
    const std::string cut = dir.file("cut.kss");
    CaptureBuilder().frame(kBeacon).raw(c.cut).writeTo(cut);
    {
      live::CaptureRecorder recorder(cut, kLargest);
      EXPECT_EQ(recorder.notice(), c.notice);
      EXPECT_EQ(recorder.satelliteFramesBefore(), 1);
    }
    EXPECT_EQ(fileContent(cut), bytesOf(CaptureBuilder().frame(kBeacon)));
  }

  const std::string text = dir.file("notes.txt");
  CaptureBuilder().raw({'n', 'o', 't', 'e', 's', '\n'}).writeTo(text);
  EXPECT_EQ(openFailure(text), "holds no whole KISS frames at its end; not appended to");
  EXPECT_EQ(fileContent(text), "notes\n");

  EXPECT_EQ(openFailure(dir.file("no-such-dir/x.kss")), "Invalid filename");

  // Two sessions never record into one file.
  live::CaptureRecorder first(dir.file("busy.kss"), kLargest);
  EXPECT_EQ(openFailure(dir.file("busy.kss")), "already being recorded into by another session");
}

// A write that fails halfway (here the file-size limit) cuts the file back to
// its last whole frame.
TEST(CaptureRecorder, AFailedWriteLeavesOnlyWholeFrames) {
  TempDir dir;
  const std::string path = dir.file("full.kss");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    live::CaptureRecorder recorder(path, kLargest);
    recorder.write(kStamp, 0x00, kBeacon);
    const rlimit limit{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      recorder.write(kStamp, 0x00, kBeacon);
    } catch (const Failure& failure) {
      ::_exit(failure.message() == "I/O error 27" ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fileContent(path), bytesOf(CaptureBuilder().raw({0xC0, 0x09}).raw(kStamp).raw({0xC0}).frame(kBeacon)));
}

}  // namespace
}  // namespace krvl2::testing
