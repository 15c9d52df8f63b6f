// SPDX-License-Identifier: GPL-3.0-or-later
// krvl2-dump while a pass comes in, run as a user runs it: against a KISS
// server of the test's own that cuts a frame, is not there at first, or sends
// a burst when the session is stopped; and following a capture that another
// program writes in pieces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "background_process.h"
#include "csv_rows.h"
#include "capture/kss_reader.h"
#include "kiss_server.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

using namespace std::chrono_literals;

Bytes beacon(int sequence) {
  // Readings that need escapes on the line.
  return satelliteFrame().withSequence(static_cast<std::uint16_t>(sequence)).withBatteryMv(0xC0DB).bytes();
}

std::string field(const std::string& row, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = row.find(',', start) + 1;
  return row.substr(start, row.find(',', start) - start);
}

struct Recorded {
  std::vector<std::string> frames;
  std::vector<std::string> records;
  std::string failure;
};

Recorded readRecord(const std::string& path) {
  DecoderState state;
  Recorded recorded;
  auto capture = ReadKssFile(state, path);
  if (capture.isEmpty()) return recorded;
  if (const auto failure = capture.readAvailableFrames(state)) recorded.failure = failure->message();
  for (std::int32_t i = 0; i < state.SatelliteFrameCount; ++i) recorded.frames.emplace_back(state.SatelliteFrames.at(i));
  for (std::size_t i = 0; i < state.TimestampRecords.size(); ++i) {
    recorded.records.emplace_back(state.TimestampRecords.at(static_cast<std::int64_t>(i)));
  }
  return recorded;
}

std::string lastLine(const std::string& text) {
  const auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const auto start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// What krvl2-dump prints for a capture once it is written.
std::string dumpAfterwards(const std::string& directory, const std::string& capture) {
  BackgroundProcess dump({KRVL2_DUMP, "--format", "csv", capture}, directory);
  EXPECT_EQ(dump.waitForExit(20s), 0) << dump.err();
  return dump.out();
}

TEST(LiveReception, ADropInsideAFrameLosesThatFrameOnly) {
  TempDir dir;
  KissServer server;
  BackgroundProcess dump({KRVL2_DUMP, "--kiss-tcp", server.address(), "--record", "x.kss", "--format", "csv"},
                         dir.path());
  ASSERT_TRUE(server.accept(10s));
  Bytes cut = CaptureBuilder().frame(beacon(2)).bytes();
  cut.resize(cut.size() / 2);
  ASSERT_TRUE(server.send(CaptureBuilder().frame(beacon(1)).frame(otherStationFrame("DL1XYZ", "73")).bytes()));
  ASSERT_TRUE(server.send(cut));
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 1; }, 10s)) << dump.out();
  server.disconnect();

  ASSERT_TRUE(server.accept(10s)) << dump.err();
  ASSERT_TRUE(server.send(CaptureBuilder().frame(beacon(3)).bytes()));
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 2; }, 10s)) << dump.out();
  dump.signal(SIGINT);
  ASSERT_EQ(dump.waitForExit(10s), 0);

  const auto rows = csvRows(dump.out());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(field(rows[0], 5), "1");
  EXPECT_EQ(field(rows[1], 5), "3");
  const std::string name = "krvl2-dump: " + server.address() + ": ";
  EXPECT_EQ(dump.err(), name + "connection closed; trying again\n" + name + "connected\n" + name +
                            "3 frames received, 2 beacons of KRVL2, 1 thrown away, 1 reconnection\n");

  // Only whole frames, each beacon after its own record: the rows shown live
  // are the rows of the recorded capture.
  const Recorded recorded = readRecord(dir.file("x.kss"));
  EXPECT_EQ(recorded.failure, "");
  EXPECT_EQ(recorded.frames, (std::vector{hexText(beacon(1)), hexText(beacon(3))}));
  EXPECT_EQ(recorded.records.size(), 2u);
  EXPECT_EQ(dumpAfterwards(dir.path(), "x.kss"), dump.out());
}

TEST(LiveReception, WaitsForAModemThatIsNotThereYet) {
  TempDir dir;
  KissServer server(false);
  BackgroundProcess dump({KRVL2_DUMP, "--kiss-tcp", server.address(), "--format", "csv"}, dir.path());
  const std::string name = "krvl2-dump: " + server.address() + ": ";
  ASSERT_TRUE(waitUntil([&] { return dump.err() == name + "Connection refused; trying again\n"; }, 10s)) << dump.err();
  server.listen();
  ASSERT_TRUE(server.accept(15s)) << dump.err();
  ASSERT_TRUE(server.send(CaptureBuilder().frame(beacon(7)).bytes()));
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 1; }, 10s)) << dump.out();
  dump.signal(SIGTERM);
  ASSERT_EQ(dump.waitForExit(10s), 0);
  EXPECT_EQ(field(csvRows(dump.out())[0], 0), server.address());
  EXPECT_EQ(field(csvRows(dump.out())[0], 5), "7");
  EXPECT_EQ(dump.err(), name + "Connection refused; trying again\n" + name + "connected\n" + name +
                            "1 frame received, 1 beacon of KRVL2, 0 thrown away, 0 reconnections\n");
}

TEST(LiveReception, StoppedDuringABurstEndsWithWholeFramesOnDisk) {
  TempDir dir;
  KissServer server;
  BackgroundProcess dump({KRVL2_DUMP, "--kiss-tcp", server.address(), "--record", "x.kss", "--format", "csv"},
                         dir.path());
  ASSERT_TRUE(server.accept(10s));
  std::thread burst([&] {
    for (int i = 0; i < 20000; ++i) {
      if (!server.send(CaptureBuilder().timestamp(1000u * static_cast<unsigned>(i)).frame(beacon(i)).bytes())) break;
    }
  });
  const bool some = waitUntil([&] { return csvRows(dump.out()).size() >= 200; }, 20s);
  dump.signal(SIGTERM);
  const auto status = dump.waitForExit(10s);
  server.disconnect();
  burst.join();
  ASSERT_TRUE(some);
  ASSERT_EQ(status, 0) << dump.err();

  const auto rows = csvRows(dump.out());
  const Recorded recorded = readRecord(dir.file("x.kss"));
  EXPECT_EQ(recorded.failure, "");
  EXPECT_EQ(recorded.frames.size(), rows.size());
  const std::string summary = lastLine(dump.err());
  EXPECT_NE(summary.find(" " + std::to_string(rows.size()) + " beacons of KRVL2, 0 thrown away"), std::string::npos)
      << summary;
  EXPECT_EQ(dumpAfterwards(dir.path(), "x.kss"), dump.out());
}

// A pseudo-terminal is set raw: carriage returns, line feeds and XON/XOFF
// among a beacon's bytes reach the reader as they were sent.
TEST(LiveReception, ReadsAPseudoTerminalRaw) {
  TempDir dir;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  BackgroundProcess dump({KRVL2_DUMP, "--kiss-device", terminal, "--baud", "9600", "--format", "csv"}, dir.path());
  // Once the tool has set the terminal raw, its settings say so.
  ASSERT_TRUE(waitUntil(
      [&] {
        termios settings{};
        return ::tcgetattr(master, &settings) == 0 && (settings.c_lflag & (ECHO | ICANON)) == 0;
      },
      10s));
  const Bytes sent = satelliteFrame().withBatteryMv(0x0D0A).withTotalCurrentMa(0x1113).bytes();
  const Bytes stream = CaptureBuilder().frame(sent).bytes();
  ASSERT_EQ(::write(master, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 1; }, 10s)) << dump.err();
  dump.signal(SIGINT);
  EXPECT_EQ(dump.waitForExit(10s), 0);
  ::close(master);
  const std::string row = csvRows(dump.out())[0];
  EXPECT_EQ(row.substr(row.rfind(',') + 1), hexText(sent).substr(0, 3 * sent.size() - 1));
}

// Every signal that asks a live session to end (Ctrl+C, SIGTERM, and SIGHUP
// when the terminal closes or an SSH session drops) ends it as a stop: the
// record made durable, the -o output put in place, the summary said.
TEST(LiveReception, EachStopSignalEndsTheSessionCleanly) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    KissServer server;
    BackgroundProcess dump(
        {KRVL2_DUMP, "--kiss-tcp", server.address(), "--record", "x.kss", "--format", "csv", "-o", "out.csv"},
        dir.path());
    ASSERT_TRUE(server.accept(10s));
    CaptureBuilder pass;
    for (int i = 1; i <= 3; ++i) pass.timestamp(unixMillis(2019, 1, 1, 10, 0, i)).frame(beacon(i));
    ASSERT_TRUE(server.send(pass.bytes()));
    ASSERT_TRUE(waitUntil(
        [&] {
          return std::filesystem::exists(dir.file("x.kss")) && readRecord(dir.file("x.kss")).frames.size() == 3;
        },
        10s));
    dump.signal(signal);
    ASSERT_EQ(dump.waitForExit(10s), 0) << "signal " << signal << ": " << dump.err();
    EXPECT_EQ(fileContent(dir.file("out.csv")), dumpAfterwards(dir.path(), "x.kss")) << signal;
    EXPECT_EQ(lastLine(dump.err()),
              "krvl2-dump: " + server.address() + ": 3 frames received, 3 beacons of KRVL2, 0 thrown away, 0 reconnections")
        << signal;
  }
}

// A reader of the output that does not read never holds up the recording:
// with `| sleep 8` as the reader, 208 of 5,000 beacons were recorded after
// 5 s. The rows wait for the reader up to a bound; past it they are left out
// of the output (said once, counted in the summary), and the session still
// ends at once when asked to.
class StalledReader : public ::testing::TestWithParam<std::string> {};

TEST_P(StalledReader, NeverHoldsUpTheRecording) {
  const std::string format = GetParam();
  TempDir dir;
  KissServer server;
  BackgroundProcess dump({KRVL2_DUMP, "--kiss-tcp", server.address(), "--record", "x.kss", "--format", format},
                         dir.path(), "/dev/null", "|");
  ASSERT_TRUE(server.accept(10s));
  // More rows than the 4 MiB that may wait, in every format.
  constexpr int kBeacons = 50000;
  CaptureBuilder pass;
  for (int i = 0; i < kBeacons; ++i) pass.timestamp(unixMillis(2019, 1, 1, 10, 0, 0) + 1000u * i).frame(beacon(i));
  std::thread send([&] { server.send(pass.bytes()); });
  // Everything sent is recorded as it came, while nobody reads the output.
  const auto sent = static_cast<std::uintmax_t>(pass.bytes().size());
  const bool recorded =
      waitUntil([&] { return std::filesystem::file_size(dir.file("x.kss")) == sent; }, 60s);
  send.join();
  ASSERT_TRUE(recorded) << std::filesystem::file_size(dir.file("x.kss")) << " of " << sent << " bytes recorded";

  dump.signal(SIGTERM);
  const auto status = dump.waitForExit(10s);
  const std::string err = dump.err();
  const std::string out = dump.takeOutput();
  const std::string summary = lastLine(err);
  const std::string counts = std::to_string(kBeacons) + " frames received, " + std::to_string(kBeacons) +
                             " beacons of KRVL2, 0 thrown away, 0 reconnections";
  if (format == "html") {
    // The report is written once the session ends, and cannot be written
    // whole to a reader that does not read.
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find(server.address() + ": " + counts + "\n"), std::string::npos) << err;
    EXPECT_EQ(summary, "krvl2-dump: standard output: not read for a while; the rest of the output was left out");
    return;
  }
  ASSERT_EQ(status, 0) << err;
  const std::string lagging = "krvl2-dump: standard output: not read fast enough; rows are left out of it while 4 MiB "
                              "wait unread (the summary counts them)\n";
  const auto said = err.find(lagging);
  EXPECT_NE(said, std::string::npos) << err;
  EXPECT_EQ(err.find(lagging, said + 1), std::string::npos) << "said more than once";
  const std::string prefix = "krvl2-dump: " + server.address() + ": " + counts + ", ";
  ASSERT_EQ(summary.rfind(prefix, 0), 0u) << summary;
  const std::string note = summary.substr(prefix.size());
  ASSERT_TRUE(note.ends_with(" rows left out of standard output")) << note;
  const long leftOut = std::stol(note);
  EXPECT_GT(leftOut, 0);
  // What reached the pipe are whole rows, and they and those left out are
  // every beacon.
  if (format == "csv" || format == "json") {
    const auto lines = static_cast<long>(std::count(out.begin(), out.end(), '\n'));
    EXPECT_TRUE(out.empty() || out.back() == '\n');
    EXPECT_EQ(lines - (format == "csv" ? 1 : 0) + leftOut, kBeacons);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, StalledReader, ::testing::Values("table", "csv", "json", "panel", "html"));

// A record that cannot take the next frame (here past the file-size limit; a
// full disk is the same) ends the session in words, and the summary counts
// what was kept: the beacons printed are the beacons recorded.
TEST(LiveReception, ARecordThatCannotGrowEndsTheSessionCountingWhatWasKept) {
  TempDir dir;
  KissServer server;
  // 4096 bytes: the shell's file-size blocks are 512 bytes. The output goes
  // to a pipe, which no such limit applies to.
  BackgroundProcess dump({"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" \"$@\"", KRVL2_DUMP, "--kiss-tcp",
                          server.address(), "--record", "x.kss", "--format", "csv"},
                         dir.path(), "/dev/null", "|");
  ASSERT_TRUE(server.accept(10s));
  CaptureBuilder pass;
  for (int i = 0; i < 200; ++i) pass.timestamp(unixMillis(2019, 1, 1, 10, 0, 0) + 1000u * i).frame(beacon(i));
  server.send(pass.bytes());
  ASSERT_EQ(dump.waitForExit(10s), 1) << dump.err();
  const std::string out = dump.takeOutput();

  const Recorded recorded = readRecord(dir.file("x.kss"));
  EXPECT_EQ(recorded.failure, "");
  ASSERT_GT(recorded.frames.size(), 10u);
  const std::string kept = std::to_string(recorded.frames.size());
  EXPECT_EQ(csvRows(out).size(), recorded.frames.size());
  EXPECT_EQ(dump.err(), "krvl2-dump: x.kss: File too large\nkrvl2-dump: " + server.address() + ": " + kept +
                            " frames received, " + kept + " beacons of KRVL2, 0 thrown away, 0 reconnections\n");
  EXPECT_EQ(dumpAfterwards(dir.path(), "x.kss"), out);
}

// A server that accepts and closes at once is a connection that failed: the
// wait before the next grows as after a refusal (not half a second each
// time), and the drop is said once, not twice a second. A connection that
// carries a frame is said and ends the failures.
TEST(LiveReception, AConnectionWithoutFramesIsAFailureToo) {
  TempDir dir;
  KissServer server;
  BackgroundProcess dump({KRVL2_DUMP, "--kiss-tcp", server.address(), "--format", "csv"}, dir.path());
  int connections = 0;
  const auto end = std::chrono::steady_clock::now() + 4500ms;
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (!server.accept(std::max(left, 1ms))) break;
    ++connections;
    server.disconnect();
  }
  // Waits of 0.5, 1 and 2 s: four connections in 4.5 s (nine at half a
  // second each).
  EXPECT_GE(connections, 3);
  EXPECT_LE(connections, 5);
  const std::string name = "krvl2-dump: " + server.address() + ": ";
  EXPECT_EQ(dump.err(), name + "connection closed; trying again\n");

  ASSERT_TRUE(server.accept(15s));
  ASSERT_TRUE(server.send(CaptureBuilder().frame(beacon(5)).bytes()));
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 1; }, 10s)) << dump.err();
  dump.signal(SIGINT);
  ASSERT_EQ(dump.waitForExit(10s), 0);
  EXPECT_EQ(dump.err(), name + "connection closed; trying again\n" + name + "connected\n" + name +
                            "1 frame received, 1 beacon of KRVL2, 0 thrown away, 0 reconnections\n");
}

// An input or a record that cannot be used ends the session at once, in
// words, and leaves every file as it was: a regular file is no device (read
// as one, it was replayed whenever it ended, and a device that was the record
// read back what it appended), only a regular file is recorded into or
// followed (a FIFO made the record fail with "I/O error 29", and --follow
// wait in open() for a writer), and a missing folder is named as such.
TEST(LiveSession, EndsAtOnceWhenItsInputCannotBeUsedAtAll) {
  TempDir dir;
  CaptureBuilder().raw({'n', 'o', 't', 'e', 's'}).writeTo(dir.file("notes.txt"));
  const CaptureBuilder capture = CaptureBuilder().timestamp(1).frame(beacon(1));
  capture.writeTo(dir.file("pass.kss"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  // A folder is recorded into a capture a UTC day: today's may not be one.
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  std::strftime(today, sizeof today, "%Y-%m-%d", ::gmtime_r(&now, &utc));
  const std::string day = std::string("folder/") + today + ".kss";
  ASSERT_EQ(::mkdir(dir.file(day).c_str(), 0755), 0);
  KissServer server;
  const std::string device = "is a regular file, not a serial line or pseudo-terminal; to read a capture that "
                             "another program writes, use --follow";
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      // The resolver's own words follow.
      {{"--kiss-tcp", "no-such-host.invalid:8001"}, "no-such-host.invalid:8001: cannot find the host: "},
      {{"--kiss-device", "no-such-tty"}, "no-such-tty: File not found"},
      // Nothing to say of an archive that no beacon could reach.
      {{"--kiss-device", "no-such-tty", "--db", "a.db"}, "no-such-tty: File not found"},
      {{"--follow", "none.kss"}, "none.kss: File not found"},
      {{"--kiss-tcp", server.address(), "--record", "notes.txt"},
       "notes.txt: holds no whole KISS frames at its end; not appended to"},
      {{"--kiss-device", "pass.kss"}, "pass.kss: " + device},
      {{"--kiss-device", "pass.kss", "--record", "pass.kss"}, "pass.kss: " + device},
      {{"--kiss-tcp", server.address(), "--record", "fifo"}, "fifo: is a FIFO, not a capture file to append to"},
      {{"--kiss-tcp", server.address(), "--record", "folder"}, day + ": is a directory, not a capture file to append to"},
      {{"--kiss-tcp", server.address(), "--record", "none/x.kss"}, "none/x.kss: Folder not found"},
      {{"--follow", "fifo"}, "fifo: is a FIFO, not a regular file; --follow reads a capture file that grows"},
      {{"--follow", "folder"}, "folder: is a directory, not a regular file; --follow reads a capture file that grows"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {KRVL2_DUMP};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    BackgroundProcess dump(arguments, dir.path());
    EXPECT_EQ(dump.waitForExit(10s), 1) << c.message;
    const std::string err = dump.err();
    EXPECT_EQ(err.rfind("krvl2-dump: " + c.message, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
  EXPECT_EQ(fileContent(dir.file("notes.txt")), "notes");
  EXPECT_EQ(fileContent(dir.file("pass.kss")), std::string(capture.bytes().begin(), capture.bytes().end()));
  struct stat info {};
  EXPECT_TRUE(::stat(dir.file("fifo").c_str(), &info) == 0 && S_ISFIFO(info.st_mode));
  EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
}

// -o is never the record, by whatever path: at the end of the session the
// output would replace the recorded capture, and with it every pass recorded
// into it before. Nor is it the device the frames come from.
TEST(LiveSession, RefusesAnOutputThatIsTheRecordOrTheDevice) {
  TempDir dir;
  const CaptureBuilder earlier = CaptureBuilder().timestamp(1).frame(beacon(1));
  earlier.writeTo(dir.file("pass.kss"));
  ASSERT_EQ(::link(dir.file("pass.kss").c_str(), dir.file("hard.kss").c_str()), 0);
  ASSERT_EQ(::symlink("pass.kss", dir.file("soft.kss").c_str()), 0);
  ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  KissServer server;
  const struct {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--record", "pass.kss", "-o", "pass.kss"}, "the output pass.kss is the record pass.kss"},
      {{"--record", "pass.kss", "-o", "hard.kss"}, "the output hard.kss is the record pass.kss"},
      {{"--record", "soft.kss", "-o", "pass.kss"}, "the output pass.kss is the record soft.kss"},
      {{"--record", "pass.kss", "-o", "soft.kss"}, "the output soft.kss is the record pass.kss"},
      // Not there yet: the same place, spelt two ways.
      {{"--record", "sub/new.kss", "-o", "sub/../sub/./new.kss"}, "the output sub/../sub/./new.kss is the record sub/new.kss"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {KRVL2_DUMP, "--kiss-tcp", server.address(), "--format", "csv"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    BackgroundProcess dump(arguments, dir.path());
    EXPECT_EQ(dump.waitForExit(10s), 2) << c.message;
    EXPECT_EQ(dump.err(), "krvl2-dump: " + c.message + "; choose another file\n");
  }
  BackgroundProcess dump({KRVL2_DUMP, "--kiss-device", terminal, "-o", terminal}, dir.path());
  EXPECT_EQ(dump.waitForExit(10s), 2);
  EXPECT_EQ(dump.err(), "krvl2-dump: the output " + terminal + " is the device " + terminal + "; choose another file\n");
  ::close(master);
  EXPECT_EQ(fileContent(dir.file("pass.kss")), std::string(earlier.bytes().begin(), earlier.bytes().end()));
  EXPECT_FALSE(std::filesystem::exists(dir.file("sub/new.kss")));
}

// The capture as a logger writes it, in pieces that end inside frames and
// between the two bytes of escape pairs.
void writeInPieces(const std::string& path, const Bytes& bytes) {
  std::vector<std::size_t> cuts;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0xDB || i % 37 == 5) cuts.push_back(i + 1);
  }
  cuts.push_back(bytes.size());
  std::ofstream file(path, std::ios::binary | std::ios::app);
  std::size_t done = 0;
  for (const std::size_t cut : cuts) {
    file.write(reinterpret_cast<const char*>(bytes.data() + done), static_cast<std::streamsize>(cut - done));
    file.flush();
    done = cut;
    std::this_thread::sleep_for(3ms);
  }
}

TEST(FollowedCapture, PrintsBeaconsAsTheyAreWrittenAndStartsAgainWhenTruncated) {
  TempDir dir;
  CaptureBuilder pass;
  for (int i = 0; i < 12; ++i) {
    pass.timestamp(unixMillis(2019, 1, 1, 10, 0, i)).frame(beacon(i));
    if (i % 3 == 0) pass.frame(otherStationFrame("DL1XYZ", "hello"));
  }
  pass.writeTo(dir.file("whole.kss"));
  CaptureBuilder().writeTo(dir.file("pass.kss"));

  BackgroundProcess dump({KRVL2_DUMP, "--follow", "pass.kss", "--format", "csv"}, dir.path());
  writeInPieces(dir.file("pass.kss"), pass.bytes());
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 12; }, 20s)) << dump.out() << dump.err();
  EXPECT_EQ(dump.out(), replaced(dumpAfterwards(dir.path(), "whole.kss"), "whole.kss", "pass.kss"));
  EXPECT_EQ(dump.err(), "");

  // Cut to nothing and written anew: the new capture is read from its start.
  ASSERT_EQ(::truncate(dir.file("pass.kss").c_str(), 0), 0);
  ASSERT_TRUE(waitUntil([&] { return dump.err().find("truncated") != std::string::npos; }, 10s));
  writeInPieces(dir.file("pass.kss"), CaptureBuilder().timestamp(5).frame(beacon(99)).bytes());
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 13; }, 10s)) << dump.out();

  // Replaced by another file: that one is read from its start, and the frame
  // being written into the old one is thrown away.
  std::ofstream(dir.file("pass.kss"), std::ios::binary | std::ios::app).write("\xC0\x00\x86", 3);
  CaptureBuilder().frame(beacon(77)).writeTo(dir.file("next.kss"));
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(::rename(dir.file("next.kss").c_str(), dir.file("pass.kss").c_str()), 0);
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 14; }, 10s)) << dump.out() << dump.err();
  dump.signal(SIGINT);
  ASSERT_EQ(dump.waitForExit(10s), 0);
  const auto rows = csvRows(dump.out());
  EXPECT_EQ(field(rows[12], 1), "1");
  EXPECT_EQ(field(rows[12], 5), "99");
  EXPECT_EQ(field(rows[13], 1), "1");
  EXPECT_EQ(field(rows[13], 5), "77");
  EXPECT_EQ(dump.err(), "krvl2-dump: pass.kss: truncated; reading it from its beginning\n"
                        "krvl2-dump: pass.kss: replaced; reading it from its beginning\n"
                        "krvl2-dump: pass.kss: 18 frames read, 14 beacons of KRVL2, 1 thrown away, read anew 2 times\n");
}

// A followed capture replaced by a FIFO is not opened (which would wait for
// a writer, and Ctrl+C then said "I/O error 4"): it is said, and the session
// ends.
TEST(FollowedCapture, EndsWhenReplacedByAFifo) {
  TempDir dir;
  CaptureBuilder().timestamp(5).frame(beacon(1)).writeTo(dir.file("pass.kss"));
  BackgroundProcess dump({KRVL2_DUMP, "--follow", "pass.kss", "--format", "csv"}, dir.path());
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 1; }, 10s)) << dump.err();
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::rename(dir.file("fifo").c_str(), dir.file("pass.kss").c_str()), 0);
  EXPECT_EQ(dump.waitForExit(10s), 1);
  EXPECT_EQ(dump.err(), "krvl2-dump: pass.kss: replaced; reading it from its beginning\n"
                        "krvl2-dump: pass.kss: is a FIFO, not a regular file; --follow reads a capture file that grows\n"
                        "krvl2-dump: pass.kss: 1 frame read, 1 beacon of KRVL2, 0 thrown away, read anew 0 times\n");
}

// A logger that writes each record after its frame, or none: a beacon waits
// for its record while the capture grows, and goes out without one once the
// capture has stood still for a while; a record that comes for it later is
// passed over, so that the next beacon still gets its own.
TEST(FollowedCapture, BeaconsWaitForRecordsThatComeAfterThem) {
  TempDir dir;
  const std::string path = dir.file("pass.kss");
  CaptureBuilder().writeTo(path);
  BackgroundProcess dump({KRVL2_DUMP, "--follow", "pass.kss", "--format", "csv"}, dir.path());
  const auto append = [&](const CaptureBuilder& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(bytes.bytes().data()), static_cast<std::streamsize>(bytes.bytes().size()));
  };
  append(CaptureBuilder().frame(beacon(1)));
  std::this_thread::sleep_for(300ms);
  append(CaptureBuilder().timestamp(unixMillis(2019, 1, 1, 10, 0, 1)).frame(beacon(2)));
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 2; }, 10s)) << dump.out();
  append(CaptureBuilder().timestamp(unixMillis(2019, 1, 1, 10, 0, 2)).frame(beacon(3)));
  append(CaptureBuilder().timestamp(unixMillis(2019, 1, 1, 10, 0, 3)));
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == 3; }, 10s)) << dump.out();
  dump.signal(SIGINT);
  ASSERT_EQ(dump.waitForExit(10s), 0);
  const auto rows = csvRows(dump.out());
  EXPECT_EQ(field(rows[0], 2), "2019-01-01T10:00:01.000Z");
  EXPECT_EQ(field(rows[1], 2), "");
  EXPECT_EQ(field(rows[2], 2), "2019-01-01T10:00:03.000Z");
}

// The names in `directory`, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool anyHiddenFile(const std::string& directory) {
  const auto names = namesIn(directory);
  return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.starts_with("."); });
}

// Ctrl+C in the middle of a run that writes -o: reading a capture, the run
// ends as Ctrl+C ends a program, and neither the half-written new file nor a
// change to the old one is left; a live session takes it as its stop and
// writes its file whole.
TEST(Interrupted, LeavesNoHalfWrittenOutputBehind) {
  CaptureBuilder pass;
  for (int i = 0; i < 12; ++i) pass.timestamp(unixMillis(2019, 1, 1, 10, 0, i)).frame(beacon(i));
  const std::string bytes(pass.bytes().begin(), pass.bytes().end());

  {
    TempDir dir;
    std::ofstream(dir.file("out.csv")) << "the earlier output\n";
    BackgroundProcess dump({KRVL2_DUMP, "--format", "csv", "-o", "out.csv", "-"}, dir.path(), "|");
    ASSERT_TRUE(dump.feedInput(bytes.substr(0, bytes.size() / 2)));
    ASSERT_TRUE(waitUntil([&] { return anyHiddenFile(dir.path()); }, 10s));
    dump.signal(SIGINT);
    EXPECT_EQ(dump.waitForExit(10s), -1) << dump.err();
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(fileContent(dir.file("out.csv")), "the earlier output\n");
  }
  {
    TempDir dir;
    pass.writeTo(dir.file("pass.kss"));
    BackgroundProcess dump({KRVL2_DUMP, "--follow", "pass.kss", "--format", "csv", "-o", "out.csv"}, dir.path());
    ASSERT_TRUE(waitUntil([&] { return anyHiddenFile(dir.path()); }, 10s));
    dump.signal(SIGINT);
    EXPECT_EQ(dump.waitForExit(10s), 0) << dump.err();
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"out.csv", "pass.kss"}));
    EXPECT_EQ(fileContent(dir.file("out.csv")), dumpAfterwards(dir.path(), "pass.kss"));
  }
}

}  // namespace
}  // namespace krvl2::testing
