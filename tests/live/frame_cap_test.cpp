// SPDX-License-Identifier: GPL-3.0-or-later
// The largest frame, the same for every way krvl2-dump reads a stream: a
// capture file, a pipe, a capture followed as it grows, and a modem's KISS
// server. A longer frame is thrown away in its place with the same message,
// and one that never ends costs no memory, whichever way it comes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "background_process.h"
#include "csv_rows.h"
#include "kiss_server.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

using namespace std::chrono_literals;

enum class Way { File, Pipe, Follow, KissTcp };

struct WayCase {
  std::string name;
  Way way;
  friend void PrintTo(const WayCase& c, std::ostream* out) { *out << c.name; }
};

const std::vector<WayCase> kWays = {
    {"file", Way::File}, {"pipe", Way::Pipe}, {"follow", Way::Follow}, {"kiss_tcp", Way::KissTcp}};

// The beacon's sequence number in a CSV row.
std::string sequenceOf(const std::string& row) {
  std::size_t start = 0;
  for (int i = 0; i < 5; ++i) start = row.find(',', start) + 1;
  return row.substr(start, row.find(',', start) - start);
}

Bytes beacon(int sequence) { return satelliteFrame().withSequence(static_cast<std::uint16_t>(sequence)).bytes(); }

void append(const std::string& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::uint64_t fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Bytes the process has read so far, from anything.
std::uint64_t bytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  return 0;
}

// krvl2-dump reading a stream one of the ways, as a user starts it: a live
// session until it is stopped, a capture to its end.
class StreamRun {
 public:
  explicit StreamRun(Way way) : way_(way) {
    std::vector<std::string> arguments = {KRVL2_DUMP, "--format", "csv"};
    std::string input = "/dev/null";
    switch (way) {
      case Way::File:
        break;  // started by finish(), once the capture is written
      case Way::Pipe:
        arguments.push_back("-");
        input = "|";
        name_ = "-";
        break;
      case Way::Follow:
        append(dir_.file("pass.kss"), {});
        arguments.insert(arguments.end(), {"--follow", "pass.kss"});
        name_ = "pass.kss";
        break;
      case Way::KissTcp:
        server_ = std::make_unique<KissServer>();
        arguments.insert(arguments.end(), {"--kiss-tcp", server_->address()});
        name_ = server_->address();
        break;
    }
    if (way != Way::File) process_.emplace(arguments, dir_.path(), input);
    if (server_) {
      EXPECT_TRUE(server_->accept(10s));
    }
  }

  // What names the stream in the messages.
  const std::string& name() const { return name_; }
  BackgroundProcess& process() { return *process_; }

  void send(const Bytes& bytes) {
    sent_ += bytes.size();
    switch (way_) {
      case Way::File:
      case Way::Follow:
        append(dir_.file("pass.kss"), bytes);
        break;
      case Way::Pipe:
        EXPECT_TRUE(process_->feedInput(std::string(bytes.begin(), bytes.end())));
        break;
      case Way::KissTcp:
        EXPECT_TRUE(server_->send(bytes));
        break;
    }
  }

  // `count` zero bytes; a file gets them as a hole, which costs no disk.
  void sendZeros(std::size_t count) {
    if (way_ == Way::File || way_ == Way::Follow) {
      const std::string path = dir_.file("pass.kss");
      sent_ += count;
      EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(fileSize(path) + count)), 0);
      return;
    }
    const Bytes zeros(std::size_t{1} << 20, 0x00);
    for (std::size_t done = 0; done < count; done += zeros.size()) {
      send(Bytes(zeros.begin(), zeros.begin() + static_cast<std::ptrdiff_t>(std::min(zeros.size(), count - done))));
    }
  }

  // Ends the stream: a capture is read to its end, a live session is stopped
  // once it has read everything sent. The exit status.
  std::optional<int> finish(std::size_t rowsExpected) {
    switch (way_) {
      case Way::File:
        process_.emplace(std::vector<std::string>{KRVL2_DUMP, "--format", "csv", "pass.kss"}, dir_.path());
        break;
      case Way::Pipe:
        process_->closeInput();
        break;
      case Way::Follow:
      case Way::KissTcp:
        EXPECT_TRUE(waitUntil([&] { return bytesRead(process_->pid()) >= sent_; }, 60s));
        EXPECT_TRUE(waitUntil([&] { return csvRows(process_->out()).size() == rowsExpected; }, 10s))
            << process_->out() << process_->err();
        process_->signal(SIGINT);
        break;
    }
    return process_->waitForExit(60s);
  }

  bool isLive() const { return way_ == Way::Follow || way_ == Way::KissTcp; }

 private:
  Way way_;
  TempDir dir_;
  std::string name_ = "pass.kss";
  std::unique_ptr<KissServer> server_;
  std::optional<BackgroundProcess> process_;
  std::uint64_t sent_ = 0;
};

class LongFrame : public ::testing::TestWithParam<WayCase> {};

// A beacon of 5000 bytes between two ordinary ones: it is said, and the
// beacons around it are shown; a capture's frame numbers keep their places.
TEST_P(LongFrame, IsThrownAwayWithTheSameMessageWhereverItComesFrom) {
  StreamRun run(GetParam().way);
  const Bytes first = CaptureBuilder().frame(beacon(1)).bytes();
  run.send(first);
  run.send(CaptureBuilder().frame(satelliteFrame().withSequence(2).withLength(5000, 0x41).bytes()).bytes());
  run.send(CaptureBuilder().frame(beacon(3)).bytes());
  const auto status = run.finish(2);
  ASSERT_TRUE(status.has_value());
  // A live session that is stopped ends well; a capture with a frame left
  // out does not.
  EXPECT_EQ(*status, run.isLive() ? 0 : 1);

  const auto rows = csvRows(run.process().out());
  ASSERT_EQ(rows.size(), 2u) << run.process().out();
  EXPECT_EQ(sequenceOf(rows[0]), "1");
  EXPECT_EQ(sequenceOf(rows[1]), "3");
  const std::string where = GetParam().way == Way::KissTcp ? "" : "at byte " + std::to_string(first.size()) + ": ";
  const std::string said = "krvl2-dump: " + run.name() + ": " + where + "a frame longer than 4096 bytes, thrown away\n";
  EXPECT_NE(run.process().err().find(said), std::string::npos) << run.process().err();
  if (run.isLive()) {
    EXPECT_NE(run.process().err().find(", 1 thrown away, "), std::string::npos) << run.process().err();
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, LongFrame, ::testing::ValuesIn(kWays), [](const auto& info) { return info.param.name; });

class EndlessFrame : public ::testing::TestWithParam<WayCase> {};

// A beacon whose closing FEND never comes, 160 MB long: each way reads it
// through and holds no more than a frame's worth of it.
TEST_P(EndlessFrame, CostsNoMemoryWhereverItComesFrom) {
  StreamRun run(GetParam().way);
  run.send(CaptureBuilder().frame(beacon(1)).bytes());
  Bytes start = {0xC0, 0x00};
  const Bytes head = beacon(2);
  start.insert(start.end(), head.begin(), head.end());
  run.send(start);
  run.sendZeros(std::size_t{160} << 20);
  const auto status = run.finish(1);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, run.isLive() ? 0 : 1);
  EXPECT_EQ(csvRows(run.process().out()).size(), 1u);
  if (!run.isLive()) {
    EXPECT_EQ(run.process().err(), "krvl2-dump: " + run.name() + ": Read beyond end of file\n");
  }
  EXPECT_LT(run.process().peakMemoryKb(), 100 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Ways, EndlessFrame, ::testing::ValuesIn(kWays),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace krvl2::testing
