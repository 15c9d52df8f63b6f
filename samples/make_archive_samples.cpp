// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the samples that the archive's examples import beside
// samples/pass.kss: the same pass heard by two more stations.
//
// second-station.kss: a station further along the ground track, whose logger's
// clock runs 0.8 s fast, heard beacons 5 to 15 (sequence 305 to 315), so
// beacons 13 to 15 after the first station had lost the satellite.
// network-export.txt: a station whose clock runs 2 s late heard beacons 10 to
// 17; its network export gives each frame in hexadecimal after the second in
// which it was received.
//
// Usage: krvl2-make-archive-samples DIRECTORY
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "beacon/calendar.h"
#include "sample_pass.h"
#include "support/capture_builder.h"

using namespace krvl2::testing;
using krvl2::samples::passBeacon;
using krvl2::samples::passReceptionMillis;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::string directory = argv[1];
  try {
    CaptureBuilder second;
    for (int i = 5; i <= 15; ++i) {
      second.timestamp(passReceptionMillis(i) + 1350).frame(passBeacon(i));
      if (i == 8) second.frame(otherStationFrame("CT1XYZ", "=3843.10N/00909.20W-"));
    }
    second.writeTo(directory + "/second-station.kss");

    const std::string path = directory + "/network-export.txt";
    std::FILE* exported = std::fopen(path.c_str(), "w");
    if (!exported) throw std::runtime_error("cannot write " + path);
    for (int i = 10; i <= 17; ++i) {
      // Its clock runs 2 s late; "2019-01-01T10:07:16Z" as the export writes it.
      const auto millis = static_cast<std::int64_t>(passReceptionMillis(i) + 2000);
      std::string time = krvl2::isoUtcText(millis / 1000 * 1000, false);
      time[10] = ' ';
      time.pop_back();
      std::string hex = hexText(passBeacon(i));
      std::erase(hex, ' ');
      std::fprintf(exported, "%s|%s\n", time.c_str(), hex.c_str());
    }
    std::fclose(exported);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
