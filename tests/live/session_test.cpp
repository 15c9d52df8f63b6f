// SPDX-License-Identifier: GPL-3.0-or-later
// The reception session as a front end other than krvl2-dump runs it: its
// own sink of beacons and messages, its own stop. Against a KISS server of the
// test's own that drops the connection between two beacons.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/live_import.h"
#include "archive_file.h"
#include "beacon/reception_time.h"
#include "cli/live_archiver.h"
#include "kiss_server.h"
#include "live/capture_recorder.h"
#include "live/sessions.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"
#include "capture/kss_reader.h"

namespace krvl2::testing {
namespace {

using namespace std::chrono_literals;

// Everything the session hands over, in order, as lines.
class RecordingSink : public live::SessionSink {
 public:
  void begin(const std::string& name) override { add("begin " + name); }
  void beacon(std::int64_t number, std::string_view frame, std::string_view record) override {
    add("beacon " + std::to_string(number));
    const std::lock_guard lock(mutex_);
    frames_.emplace_back(frame);
    records_.emplace_back(record);
  }
  void end(std::int64_t beacons) override { add("end " + std::to_string(beacons)); }
  void tell(const std::string& subject, const std::string& message) override { add(subject + ": " + message); }
  bool closed() const override { return closeAfter_ >= 0 && static_cast<int>(frames_.size()) >= closeAfter_; }

  // The sink closes once it has this many beacons.
  void closeAfter(int beacons) { closeAfter_ = beacons; }

  // Waits until the sink holds `count` events.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 15s, [&] { return events_.size() >= count; });
  }
  std::vector<std::string> events() {
    const std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<std::string> frames() {
    const std::lock_guard lock(mutex_);
    return frames_;
  }
  std::vector<std::string> records() {
    const std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  void add(const std::string& event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::string> frames_;
  std::vector<std::string> records_;
  int closeAfter_ = -1;
};

// A stop asked for by writing to a pipe, as a window would on closing.
class PipeStop : public live::StopRequest {
 public:
  PipeStop() { EXPECT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0); }
  ~PipeStop() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  int descriptor() const override { return fds_[0]; }
  bool requested() const override { return asked_; }
  void ask() {
    asked_ = true;
    EXPECT_EQ(::write(fds_[1], "x", 1), 1);
  }

 private:
  int fds_[2] = {-1, -1};
  std::atomic<bool> asked_{false};
};

TEST(ReceptionSession, HandsEveryBeaconToItsSinkAcrossADropUntilStopped) {
  KissServer server;
  live::ReceptionSettings settings;
  settings.kissTcp = server.address();
  RecordingSink sink;
  PipeStop stop;
  int status = -1;
  std::thread session([&] { status = live::receive(settings, sink, stop); });

  const std::uint64_t stamped = unixMillis(2019, 1, 1, 9, 59, 44, 123);
  ASSERT_TRUE(server.accept(10s));
  ASSERT_TRUE(server.send(CaptureBuilder()
                              .timestamp(stamped)
                              .frame(satelliteFrame().withSequence(1).bytes())
                              .frame(otherStationFrame("DL1XYZ", "hello"))
                              .frame(satelliteFrame().withSequence(2).bytes())
                              .bytes()));
  ASSERT_TRUE(sink.waitFor(3));
  server.disconnect();
  // "connected" is said once the new connection carries a frame.
  ASSERT_TRUE(server.accept(10s));
  ASSERT_TRUE(server.send(CaptureBuilder().frame(satelliteFrame().withSequence(3).bytes()).bytes()));
  ASSERT_TRUE(sink.waitFor(6));
  stop.ask();
  session.join();

  EXPECT_EQ(status, 0);
  const std::string link = server.address();
  EXPECT_EQ(sink.events(), (std::vector<std::string>{
                               "begin " + link,
                               "beacon 1",
                               "beacon 2",
                               link + ": connection closed; trying again",
                               link + ": connected",
                               "beacon 3",
                               "end 3",
                               link + ": 4 frames received, 3 beacons of KRVL2, 0 thrown away, 1 reconnection",
                           }));
  const std::vector<std::string> frames = sink.frames();
  ASSERT_EQ(frames.size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(frames[k], satelliteFrame().withSequence(static_cast<std::uint16_t>(k + 1)).text());
  }
  // The modem's own stamp for the first beacon, this computer's for the others.
  const std::vector<std::string> records = sink.records();
  EXPECT_EQ(receptionTimeOf(records[0]).unixMillis, static_cast<std::int64_t>(stamped));
  EXPECT_EQ(receptionTimeOf(records[1]).form, ReceptionTime::Form::Milliseconds);
  EXPECT_GT(receptionTimeOf(records[1]).unixMillis, static_cast<std::int64_t>(stamped));
}

// Counts what it is handed, and nothing more: a flood costs it no memory.
class CountingSink : public live::SessionSink {
 public:
  void begin(const std::string&) override {}
  void beacon(std::int64_t, std::string_view, std::string_view) override { ++beacons; }
  void end(std::int64_t) override {}
  void tell(const std::string& subject, const std::string& message) override {
    const std::lock_guard lock(mutex);
    told.push_back(subject + ": " + message);
  }
  bool closed() const override { return false; }

  std::atomic<std::int64_t> beacons{0};
  std::mutex mutex;
  std::vector<std::string> told;
};

// Frames that never stop coming (19.7 million in 10 s gave no fdatasync until
// they stopped) still have the record made durable at least once a second.
TEST(ReceptionSession, MakesTheRecordDurableWhileAFloodLasts) {
  KissServer server;
  TempDir dir;
  live::ReceptionSettings settings;
  settings.kissTcp = server.address();
  settings.record = dir.file("flood.kss");
  CountingSink sink;
  PipeStop stop;
  int status = -1;
  std::thread session([&] { status = live::receive(settings, sink, stop); });
  ASSERT_TRUE(server.accept(10s));

  // Short frames of another station, a megabyte at a time, for four seconds:
  // far more than the session can take, so that it always finds more.
  CaptureBuilder block;
  while (block.bytes().size() < (std::size_t{1} << 20)) {
    block.frame(otherStationFrame("DL1XYZ", "x")).frame(satelliteFrame().bytes());
  }
  std::int64_t syncsBefore = -1;
  std::int64_t syncsDuring = -1;
  std::thread flood([&] {
    const auto end = std::chrono::steady_clock::now() + 4s;
    while (std::chrono::steady_clock::now() < end) {
      if (!server.send(block.bytes())) return;
      // Counted from the moment the session has had its first frames.
      if (syncsBefore < 0 && sink.beacons > 0) syncsBefore = live::CaptureRecorder::syncsMade();
    }
    syncsDuring = live::CaptureRecorder::syncsMade();
  });
  flood.join();
  stop.ask();
  session.join();
  EXPECT_EQ(status, 0);
  ASSERT_GE(syncsBefore, 0);
  // At least once a second over the last three of the four.
  EXPECT_GE(syncsDuring - syncsBefore, 2) << sink.beacons << " beacons";
}

// A sink that can take no more (krvl2-dump's output failed) ends the session
// as a failure, with its summary, as a stop would end it.
TEST(ReceptionSession, EndsAsAFailureWhenItsSinkCloses) {
  KissServer server;
  live::ReceptionSettings settings;
  settings.kissTcp = server.address();
  RecordingSink sink;
  sink.closeAfter(1);
  PipeStop stop;
  int status = -1;
  std::thread session([&] { status = live::receive(settings, sink, stop); });
  ASSERT_TRUE(server.accept(10s));
  ASSERT_TRUE(server.send(CaptureBuilder().frame(satelliteFrame().bytes()).bytes()));
  session.join();
  EXPECT_EQ(status, 1);
  const std::string link = server.address();
  EXPECT_EQ(sink.events(), (std::vector<std::string>{
                               "begin " + link,
                               "beacon 1",
                               "end 1",
                               link + ": 1 frame received, 1 beacon of KRVL2, 0 thrown away, 0 reconnections",
                           }));
}

// The reception times of a capture's beacons, as the window reads them.
std::vector<std::int64_t> receptionTimesOf(const std::string& path) {
  DecoderState state;
  auto capture = ReadKssFile(state, path);
  std::vector<std::int64_t> times;
  if (capture.isEmpty()) return times;
  EXPECT_EQ(capture.readAvailableFrames(state), std::nullopt);
  for (std::int32_t i = 0; i < state.SatelliteFrameCount; ++i) {
    times.push_back(receptionTimeOf(state.TimestampRecords.at(i)).unixMillis);
  }
  return times;
}

// Recorded into a folder, a capture a UTC day: the frames after midnight go
// to the next day's capture, a capture of its own for the sink, numbered
// from 1; a day's capture that is there already is appended to.
TEST(ReceptionSession, RecordsACaptureAUtcDayIntoAFolder) {
  TempDir dir;
  const std::int64_t evening = static_cast<std::int64_t>(unixMillis(2026, 12, 13, 23, 59, 59, 500));
  const std::int64_t night = static_cast<std::int64_t>(unixMillis(2026, 12, 14, 0, 0, 0, 100));
  CaptureBuilder().timestamp(static_cast<std::uint64_t>(evening - 60000)).frame(satelliteFrame().bytes())
      .writeTo(dir.file("2026-12-13.kss"));
  std::atomic<std::int64_t> clock{evening};
  KissServer server;
  live::ReceptionSettings settings;
  settings.kissTcp = server.address();
  settings.record = dir.path();
  settings.recordDaily = true;
  settings.utcClock = [&] { return clock.load(); };
  RecordingSink sink;
  PipeStop stop;
  int status = -1;
  std::thread session([&] { status = live::receive(settings, sink, stop); });
  ASSERT_TRUE(server.accept(10s));
  ASSERT_TRUE(server.send(CaptureBuilder().frame(satelliteFrame().withSequence(1).bytes()).bytes()));
  ASSERT_TRUE(sink.waitFor(2));
  clock = night;
  ASSERT_TRUE(server.send(CaptureBuilder()
                              .frame(satelliteFrame().withSequence(2).bytes())
                              .frame(satelliteFrame().withSequence(3).bytes())
                              .bytes()));
  ASSERT_TRUE(sink.waitFor(6));
  stop.ask();
  session.join();

  EXPECT_EQ(status, 0);
  const std::string day1 = dir.file("2026-12-13.kss");
  const std::string day2 = dir.file("2026-12-14.kss");
  EXPECT_EQ(sink.events(), (std::vector<std::string>{
                               "begin " + day1,
                               "beacon 2",
                               "end 1",
                               "begin " + day2,
                               "beacon 1",
                               "beacon 2",
                               "end 2",
                               server.address() + ": 3 frames received, 3 beacons of KRVL2, 0 thrown away, 0 reconnections",
                           }));
  EXPECT_EQ(receptionTimesOf(day1), (std::vector<std::int64_t>{evening - 60000, evening}));
  EXPECT_EQ(receptionTimesOf(day2), (std::vector<std::int64_t>{night, night}));
}


// With an archive, each day's capture of a daily record is a capture of its
// own there, its row the day's file as recorded.
TEST(ReceptionSession, KeepsEachDayOfADailyRecordAsACaptureOfItsOwnInTheArchive) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("captures").c_str(), 0755), 0);
  std::atomic<std::int64_t> clock{static_cast<std::int64_t>(unixMillis(2026, 12, 13, 23, 59, 59, 500))};
  KissServer server;
  live::ReceptionSettings settings;
  settings.kissTcp = server.address();
  settings.record = dir.file("captures");
  settings.recordDaily = true;
  settings.utcClock = [&] { return clock.load(); };
  RecordingSink printer;
  int status = -1;
  {
    archive::LiveImport import(dir.file("a.db"), [](const std::string&, const std::string&) {});
    cli::LiveArchiver archiver(printer, import);
    PipeStop stop;
    std::thread session([&] { status = live::receive(settings, archiver, stop); });
    ASSERT_TRUE(server.accept(10s));
    ASSERT_TRUE(server.send(CaptureBuilder().frame(satelliteFrame().withSequence(1).bytes()).bytes()));
    ASSERT_TRUE(printer.waitFor(2));
    clock = static_cast<std::int64_t>(unixMillis(2026, 12, 14, 0, 0, 0, 100));
    ASSERT_TRUE(server.send(CaptureBuilder().frame(satelliteFrame().withSequence(2).bytes()).bytes()));
    ASSERT_TRUE(printer.waitFor(5));
    stop.ask();
    session.join();
    EXPECT_EQ(import.finish().stored, 2);
  }
  EXPECT_EQ(status, 0);
  const std::string day1 = dir.file("captures/2026-12-13.kss");
  const std::string day2 = dir.file("captures/2026-12-14.kss");
  ArchiveFile archive(dir.file("a.db"));
  EXPECT_EQ(archive.rows("SELECT path, size, frames_kept FROM captures ORDER BY id"),
            (std::vector<Row>{{day1, std::to_string(std::filesystem::file_size(day1)), "1"},
                              {day2, std::to_string(std::filesystem::file_size(day2)), "1"}}));
}

}  // namespace
}  // namespace krvl2::testing
