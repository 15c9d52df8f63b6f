// SPDX-License-Identifier: GPL-3.0-or-later
// Writes samples/pass.kss: a ten-minute pass of Korvel-2 as a ground station
// logs it. Twelve safe-mode beacons, each preceded by its 8-byte reception
// time, one nominal-mode beacon with its own, and a few other stations heard
// meanwhile (without time stamps). Some readings contain the bytes C0 and DB,
// so the capture carries KISS escapes.
//
// Usage: krvl2-make-sample OUTPUT.kss
#include <cstdio>
#include <exception>

#include "sample_pass.h"
#include "support/capture_builder.h"

using namespace krvl2::testing;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.kss\n", argv[0]);
    return 2;
  }
  try {
    CaptureBuilder capture;
    capture.frame(otherStationFrame("EA4ABC", "=4025.50N/00340.10W-PHG2360 QRV 145.500"));
    for (int i = 0; i < 13; ++i) {
      capture.timestamp(krvl2::samples::passReceptionMillis(i));
      capture.frame(krvl2::samples::passBeacon(i));
      if (i == 2) capture.frame(otherStationFrame("DL1XYZ", ">ISS pass tonight, 73"));
      if (i == 9) capture.frame(otherStationFrame("F4KLM", "CQ CQ de F4KLM"));
    }
    capture.writeTo(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
