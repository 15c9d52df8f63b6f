// SPDX-License-Identifier: GPL-3.0-or-later
// A pass received end to end through a real sound-card modem: a dozen KRVL2
// beacons and a few other stations' frames made into AFSK 1200 audio, which
// the modem demodulates and serves on its KISS TCP port; krvl2-dump prints
// each beacon as it comes, records the capture and fills the archive while
// the pass goes on, and the capture then reads back with every frame and a
// reception time inside the run.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "background_process.h"
#include "csv_rows.h"
#include "capture/frame_text.h"
#include "capture/kiss_framer.h"
#include "capture/kss_reader.h"
#include "sids_server.h"
#include "support/capture_builder.h"
#include "support/temp_dir.h"

namespace krvl2::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kBeacons = 12;

BeaconBuilder beacon(int i) {
  auto built = satelliteFrame().withSequence(static_cast<std::uint16_t>(400 + i))
                   .withObcTime(1546336800u + 45u * static_cast<unsigned>(i))
                   .withTotalCurrentMa(static_cast<std::uint16_t>(200 + 10 * i))
                   .withRssi(static_cast<std::uint16_t>(925 + i));
  // Readings that the modem must send KISS-escaped.
  if (i % 3 == 0) built.withBatteryMv(0xC0DB);
  if (i % 4 == 1) built.withAntennaB(0xDBC0);
  return built;
}

// A port the kernel gives on 127.0.0.1, free again for the modem to take.
// The modem takes none above 49151 (it falls back to its own 8001 then), so
// the kernel is asked again, the ports it gave before kept meanwhile, until
// it gives one below.
int freePort() {
  std::vector<int> probes;
  int port = 0;
  while (port == 0 || port > 49151) {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    probes.push_back(probe);
    port = ntohs(address.sin_port);
  }
  for (const int probe : probes) ::close(probe);
  return port;
}

std::string isoMillis(std::int64_t unixMillis) {
  const std::time_t seconds = unixMillis / 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(unixMillis % 1000));
  return std::string(text) + millis;
}

std::int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::vector<std::string>> csvFields(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& row : csvRows(out)) {
    std::vector<std::string>& fields = rows.emplace_back();
    std::size_t from = 0;
    for (std::size_t comma; (comma = row.find(',', from)) != std::string::npos; from = comma + 1) {
      fields.push_back(row.substr(from, comma - from));
    }
    fields.push_back(row.substr(from));
  }
  return rows;
}

// As the README sets a station up: the modem, the archive, the record, and
// each beacon forwarded to the satellite team's server (one of the test's
// own on 127.0.0.1).
TEST(ModemEndToEnd, EveryBeaconArrivesLiveInTheRecordedCaptureAndAtTheTeamsServer) {
  if (!programInstalled("direwolf") || !programInstalled("gen_packets")) {
    GTEST_SKIP() << "direwolf is not installed (scripts/install-deps brings it)";
  }
  TempDir dir;
  // The frames in the modem's text form, binary bytes as <0xNN>.
  {
    std::ofstream packets(dir.file("packets.txt"));
    for (int i = 0; i < kBeacons; ++i) {
      packets << "KRVL2>CQ:";
      const Bytes bytes = beacon(i).bytes();
      for (std::size_t k = 16; k < bytes.size(); ++k) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "<0x%02x>", bytes[k]);
        packets << hex;
      }
      packets << "\n";
      if (i % 4 == 2) packets << "DL1XY" << static_cast<char>('A' + i) << ">APRS:>on the air " << i << "\n";
    }
  }
  BackgroundProcess generator({"gen_packets", "-r", "44100", "-o", "pass.wav", "packets.txt"}, dir.path());
  ASSERT_EQ(generator.waitForExit(30s), 0) << generator.err();
  const std::string wav = fileContent(dir.file("pass.wav"));
  ASSERT_GT(wav.size(), 44u);

  const int port = freePort();
  {
    std::ofstream config(dir.file("modem.conf"));
    config << "ADEVICE null null\nCHANNEL 0\nMYCALL N0CALL\nMODEM 1200\nAGWPORT 0\nKISSPORT " << port << "\n";
  }
  BackgroundProcess modem({"direwolf", "-c", "modem.conf", "-r", "44100", "-t", "0", "-q", "hd", "-"}, dir.path(),
                          "|");
  ASSERT_TRUE(waitUntil([&] { return modem.out().find("Ready to accept KISS TCP") != std::string::npos; }, 15s))
      << modem.out() << modem.err();

  const std::string address = "127.0.0.1:" + std::to_string(port);
  SidsServer team;
  BackgroundProcess dump({KRVL2_DUMP, "--kiss-tcp", address, "--record", "x.kss", "--db", "archive.db", "--format", "csv",
                          "--forward", team.url(), "--norad-id", "99999", "--callsign", "N0CALL", "--location",
                          "49.73145,8.95564"},
                         dir.path());
  ASSERT_TRUE(waitUntil([&] { return modem.out().find("Attached to KISS TCP client") != std::string::npos; }, 15s))
      << dump.err();

  const std::int64_t start = nowMillis();
  ASSERT_TRUE(modem.feedInput(wav.substr(44)));
  // A second of silence lets the last frame out.
  ASSERT_TRUE(modem.feedInput(std::string(2 * 44100, '\0')));
  ASSERT_TRUE(waitUntil([&] { return csvRows(dump.out()).size() == kBeacons; }, 60s)) << dump.out() << modem.out();
  const std::int64_t end = nowMillis();
  // The archive holds every beacon before the session ends, as another
  // program reads it meanwhile.
  std::string archived;
  ASSERT_TRUE(waitUntil(
      [&] {
        BackgroundProcess read({KRVL2_DUMP, "--db", "archive.db", "--format", "csv"}, dir.path());
        read.waitForExit(20s);
        archived = read.out();
        return csvRows(archived).size() == kBeacons;
      },
      20s))
      << archived << dump.err();
  ASSERT_TRUE(waitUntil([&] { return team.requests().size() == kBeacons; }, 20s)) << dump.err();
  dump.signal(SIGINT);
  ASSERT_EQ(dump.waitForExit(10s), 0) << dump.err();
  EXPECT_EQ(archived, dump.out());
  modem.closeInput();
  modem.waitForExit(10s);

  // Every beacon's readings as the tool gives them for the beacon itself.
  CaptureBuilder reference;
  for (int i = 0; i < kBeacons; ++i) reference.frame(beacon(i).bytes());
  reference.writeTo(dir.file("reference.kss"));
  BackgroundProcess expected({KRVL2_DUMP, "--format", "csv", "reference.kss"}, dir.path());
  ASSERT_EQ(expected.waitForExit(20s), 0);
  const auto rows = csvFields(dump.out());
  const auto expectedRows = csvFields(expected.out());
  ASSERT_EQ(rows.size(), expectedRows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i][0], "x.kss");
    EXPECT_EQ(rows[i][1], std::to_string(i + 1));
    EXPECT_GE(rows[i][2], isoMillis(start));
    EXPECT_LE(rows[i][2], isoMillis(end));
    // On-board time to status flags: what the beacon holds.
    EXPECT_EQ(std::vector(rows[i].begin() + 3, rows[i].begin() + 19),
              std::vector(expectedRows[i].begin() + 3, expectedRows[i].begin() + 19));
    // The team got the beacon with the reception time shown.
    std::string time = rows[i][2];
    time.replace(time.find(':'), 1, "%3A");
    time.replace(time.find(':'), 1, "%3A");
    EXPECT_EQ(queryValue(team.requests()[i], "timestamp"), time);
  }
  EXPECT_NE(dump.err().find("krvl2-dump: " + team.url() + ": 12 sent, 0 refused\n"), std::string::npos) << dump.err();
  EXPECT_NE(dump.err().find(": 15 frames received, 12 beacons of KRVL2, 0 thrown away, 0 reconnections\n"
                            "krvl2-dump: archive.db: 12 beacons stored\n"),
            std::string::npos)
      << dump.err();

  // The recorded capture: every frame, each beacon with a time inside the run.
  const std::string recorded = fileContent(dir.file("x.kss"));
  KissFramer framer = KissFramer::forReception(4096);
  int frames = 0;
  for (std::span<const std::uint8_t> rest(reinterpret_cast<const std::uint8_t*>(recorded.data()), recorded.size());
       !rest.empty();) {
    rest = rest.subspan(framer.take(rest));
    if (framer.frameComplete() && !framer.isRecord()) ++frames;
  }
  EXPECT_EQ(frames, 15);
  DecoderState state;
  auto capture = ReadKssFile(state, dir.file("x.kss"));
  ASSERT_FALSE(capture.isEmpty());
  capture.readFrames(state);
  ASSERT_EQ(state.SatelliteFrameCount, kBeacons);
  ASSERT_EQ(state.TimestampRecords.size(), static_cast<std::size_t>(kBeacons));
  for (int i = 0; i < kBeacons; ++i) {
    const std::int64_t received = HexFieldToInt64(state.TimestampRecords.at(i), 3, 8);
    EXPECT_GE(received, start);
    EXPECT_LE(received, end);
    EXPECT_EQ(HexFieldToInt(state.SatelliteFrames.at(i), 19, 20), 400 + i);
    // Its bytes, as the modem handed them out, at the team's server.
    std::string hex;
    for (const char c : state.SatelliteFrames.at(i)) {
      if (c != ' ') hex += c;
    }
    EXPECT_EQ(team.requests()[i], "POST /sids?noradID=99999&source=N0CALL&timestamp=" +
                                      queryValue(team.requests()[i], "timestamp") + "&frame=" + hex +
                                      "&locator=longLat&longitude=8.95564E&latitude=49.73145N HTTP/1.1");
  }
}

}  // namespace
}  // namespace krvl2::testing
