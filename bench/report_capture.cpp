// SPDX-License-Identifier: GPL-3.0-or-later
// Writes a capture of many passes of Korvel-2 for the report's opening
// benchmark: N beacons (100,000 by default) in passes of 20, 30 seconds apart,
// a pass every 97 minutes, with readings that drift over the months as a real
// satellite's do, a few signal strengths out of range and status words that
// change now and then.
//
// Usage: report_bench_capture OUTPUT.kss [BEACONS]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>

#include "support/capture_builder.h"

using namespace krvl2::testing;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUTPUT.kss [BEACONS]\n", argv[0]);
    return 2;
  }
  const long beacons = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 100000;
  try {
    std::mt19937 random(2019);
    std::normal_distribution<double> noise(0.0, 1.0);
    CaptureBuilder capture;
    const std::uint64_t start = unixMillis(2019, 1, 1, 0, 0, 0);
    std::uint16_t flags = 0x001F;
    for (long n = 0; n < beacons; ++n) {
      const long pass = n / 20;
      const long inPass = n % 20;
      const std::uint64_t millis = start + static_cast<std::uint64_t>(pass) * 97 * 60000 +
                                   static_cast<std::uint64_t>(inPass) * 30000 + random() % 1000;
      const double days = static_cast<double>(millis - start) / 86400000.0;
      const double sun = std::sin(static_cast<double>(pass) * 0.7);  // light and shadow, pass by pass
      if (random() % 700 == 0) flags ^= static_cast<std::uint16_t>(1u << (random() % 8));
      const auto reading = [](double value) {
        return static_cast<std::uint16_t>(std::lround(std::fmax(0.0, std::fmin(65535.0, value))));
      };
      capture.timestamp(millis);
      capture.frame(satelliteFrame()
                        .withSequence(static_cast<std::uint16_t>(n))
                        .withObcTime(static_cast<std::uint32_t>(millis / 1000))
                        .withObcFlags(flags)
                        .withBatteryMv(reading(8150 - days * 1.2 + sun * 60 + noise(random) * 8))
                        .withTotalCurrentMa(reading(260 + sun * 40 + noise(random) * 12))
                        .withForwardPower(reading(690 + noise(random) * 15))
                        .withTxCurrent(reading(190 + noise(random) * 6))
                        .withRxCurrent(reading(205 + noise(random) * 3))
                        .withDoppler(reading(1000 + inPass * 140 + noise(random) * 5))
                        .withRssi(reading(random() % 50 == 0 ? 960 : 945 - inPass * 1.2 + noise(random)))
                        .withReflectedPower(reading(100 + noise(random) * 4))
                        .withPaTemperature(reading(240 + days * 0.05 + inPass * 1.5 + noise(random) * 2))
                        .withBusVoltage(reading(505 + noise(random) * 2))
                        .withAntennaA(0xA55A)
                        .withAntennaB(random() % 5000 == 0 ? 0x0FC0 : 0x0F0F)
                        .bytes());
    }
    capture.writeTo(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
