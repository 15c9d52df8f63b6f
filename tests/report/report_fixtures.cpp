// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the captures that the report's browser test makes reports of, each
// made for what it shows:
//   events.kss, events-second.kss  three passes with beacons lost, a nominal-
//                                  mode beacon, a sequence reset and a clock
//                                  reset; the second station hears part of the
//                                  first pass again
//   ranges-pass.kss                readings over their widest ranges in one pass
//   ranges-flat.kss                readings that do not move, over midnight
//   ranges-seconds.kss             beacons half a second apart
//   ranges-90days.kss              a pass a day for 90 days
//   ranges-year.kss                a pass every four days for a year
//   many/capture-NNN.kss           400 captures of a pass each
//   rows.kss                       100,000 beacons
//   limits.txt                     limits that some beacons of ranges-pass.kss
//                                  fall outside
//
// Usage: report_fixtures DIRECTORY
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/capture_builder.h"

using namespace krvl2::testing;

namespace {

constexpr std::uint64_t kSecond = 1000;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kDay = 24 * 60 * kMinute;

// A beacon heard at `millis`, whose clock agrees with the station's.
BeaconBuilder beaconAt(std::uint64_t millis, std::uint16_t sequence) {
  return satelliteFrame().withSequence(sequence).withObcTime(static_cast<std::uint32_t>(millis / 1000));
}

void writeEvents(const std::string& directory) {
  const std::uint64_t start = unixMillis(2026, 1, 2, 10, 0, 0);
  CaptureBuilder first;
  CaptureBuilder second;
  // Pass 1: 100 to 119; 105 and 106 lost, 110 lost; 114 comes as a
  // nominal-mode beacon, whose sequence number nobody knows.
  for (int k = 0; k < 20; ++k) {
    const auto sequence = static_cast<std::uint16_t>(100 + k);
    if (sequence == 105 || sequence == 106 || sequence == 110) continue;
    const std::uint64_t at = start + static_cast<std::uint64_t>(k) * 30 * kSecond;
    BeaconBuilder beacon = beaconAt(at, sequence).withBatteryMv(static_cast<std::uint16_t>(8100 - k));
    if (sequence == 114) beacon.withMode(0x01);
    first.timestamp(at).frame(beacon.bytes());
    // The second station hears 108 onwards too, 1.35 s later.
    if (sequence >= 108) second.timestamp(at + 1350).frame(beacon.bytes());
  }
  // Pass 2, 97 minutes on: 300 to 304, then the count starts again at 0
  // while the clock runs on; 3 is lost.
  const std::uint64_t pass2 = start + 97 * kMinute;
  const int sequences2[] = {300, 301, 302, 303, 304, 0, 1, 2, 4, 5};
  for (int k = 0; k < 10; ++k) {
    const std::uint64_t at = pass2 + static_cast<std::uint64_t>(k) * 30 * kSecond;
    first.timestamp(at).frame(beaconAt(at, static_cast<std::uint16_t>(sequences2[k])).bytes());
  }
  // Pass 3: the satellite restarted in between; its clock starts from 1970.
  const std::uint64_t pass3 = start + 194 * kMinute;
  for (int k = 0; k < 10; ++k) {
    const std::uint64_t at = pass3 + static_cast<std::uint64_t>(k) * 30 * kSecond;
    first.timestamp(at).frame(satelliteFrame()
                                  .withSequence(static_cast<std::uint16_t>(k))
                                  .withObcTime(static_cast<std::uint32_t>(600 + k * 30))
                                  .withObcFlags(0x003F)
                                  .bytes());
  }
  first.writeTo(directory + "/events.kss");
  second.writeTo(directory + "/events-second.kss");
}

// Readings that run over wide ranges: the battery 8.050 to 8.125 V, the
// signal strength over the receiver's whole range (-58.3 to -120 dBm), the
// forward power 0 to 300,000 mW.
BeaconBuilder rangingBeacon(std::uint64_t at, int k, int of) {
  const double share = of > 1 ? static_cast<double>(k) / (of - 1) : 0;
  const auto power = static_cast<std::uint16_t>(35430 * share);
  return beaconAt(at, static_cast<std::uint16_t>(k))
      .withBatteryMv(static_cast<std::uint16_t>(8050 + 75 * share))
      .withRssi(static_cast<std::uint16_t>(920 + 37 * share))
      .withForwardPower(power)
      .withPaTemperature(static_cast<std::uint16_t>(200 + 100 * share))
      .withDoppler(static_cast<std::uint16_t>(share * 65535));
}

void writeRanges(const std::string& directory) {
  // Days after the passes of events.kss, so that a report of both shows each
  // as it is.
  const std::uint64_t start = unixMillis(2026, 3, 2, 10, 0, 0);
  CaptureBuilder pass;
  for (int k = 0; k < 20; ++k) {
    const std::uint64_t at = start + static_cast<std::uint64_t>(k) * 30 * kSecond;
    pass.timestamp(at).frame(rangingBeacon(at, k, 20).bytes());
  }
  pass.writeTo(directory + "/ranges-pass.kss");

  CaptureBuilder flat;
  for (int k = 0; k < 12; ++k) {
    const std::uint64_t at = unixMillis(2026, 1, 1, 23, 57, 0) + static_cast<std::uint64_t>(k) * 30 * kSecond;
    flat.timestamp(at).frame(beaconAt(at, static_cast<std::uint16_t>(k)).withBatteryMv(8000).bytes());
  }
  flat.writeTo(directory + "/ranges-flat.kss");

  CaptureBuilder seconds;
  for (int k = 0; k < 8; ++k) {
    const std::uint64_t at = start + static_cast<std::uint64_t>(k) * 500;
    seconds.timestamp(at).frame(rangingBeacon(at, k, 8).bytes());
  }
  seconds.writeTo(directory + "/ranges-seconds.kss");

  CaptureBuilder days;
  for (int day = 0; day < 90; ++day) {
    for (int k = 0; k < 5; ++k) {
      const std::uint64_t at = start + static_cast<std::uint64_t>(day) * kDay + static_cast<std::uint64_t>(k) * 30 * kSecond;
      days.timestamp(at).frame(rangingBeacon(at, day * 5 + k, 450).bytes());
    }
  }
  days.writeTo(directory + "/ranges-90days.kss");

  CaptureBuilder year;
  for (int day = 0; day < 365; day += 4) {
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t at = unixMillis(2025, 1, 1, 6, 0, 0) + static_cast<std::uint64_t>(day) * kDay +
                               static_cast<std::uint64_t>(k) * 30 * kSecond;
      year.timestamp(at).frame(rangingBeacon(at, day * 3 + k, 365 * 3).bytes());
    }
  }
  year.writeTo(directory + "/ranges-year.kss");
}

void writeMany(const std::string& directory) {
  std::filesystem::create_directories(directory + "/many");
  const std::uint64_t start = unixMillis(2026, 1, 1, 8, 0, 0);
  for (int c = 0; c < 400; ++c) {
    CaptureBuilder capture;
    for (int k = 0; k < 3; ++k) {
      const std::uint64_t at = start + static_cast<std::uint64_t>(c) * 6 * 60 * kMinute + static_cast<std::uint64_t>(k) * 30 * kSecond;
      capture.timestamp(at).frame(beaconAt(at, static_cast<std::uint16_t>(c * 3 + k)).bytes());
    }
    char name[64];
    std::snprintf(name, sizeof name, "/many/capture-%03d.kss", c + 1);
    capture.writeTo(directory + name);
  }
}

void writeRows(const std::string& directory) {
  const std::uint64_t start = unixMillis(2025, 6, 1, 0, 0, 0);
  CaptureBuilder capture;
  for (int n = 0; n < 100000; ++n) {
    const std::uint64_t at = start + static_cast<std::uint64_t>(n / 20) * 97 * kMinute +
                             static_cast<std::uint64_t>(n % 20) * 30 * kSecond;
    capture.timestamp(at).frame(beaconAt(at, static_cast<std::uint16_t>(n))
                                    .withBatteryMv(static_cast<std::uint16_t>(8000 + n % 150))
                                    .withPaTemperature(static_cast<std::uint16_t>(230 + n % 40))
                                    .bytes());
  }
  capture.writeTo(directory + "/rows.kss");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  try {
    const std::string directory = argv[1];
    std::filesystem::create_directories(directory);
    writeEvents(directory);
    writeRanges(directory);
    writeMany(directory);
    writeRows(directory);
    std::ofstream(directory + "/limits.txt") << "# the battery and the signal of a test pass\n"
                                                "battery_v   8.060  8.120\n"
                                                "rssi_dbm    -100   -60   # the receiver's comfortable range\n"
                                                "pa_temp_c   -20    35\n";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
