// SPDX-License-Identifier: GPL-3.0-or-later
// The beacons of a pass as a modem's logger hands them out: beacon
// `sequence` (its battery reading a byte that KISS escapes) after its time
// stamp, a second apart from 2019-01-01 10:00:00 UTC.
#pragma once

#include <cstdint>
#include <string>

#include "support/capture_builder.h"

namespace krvl2::testing {

inline const std::uint64_t kPass = unixMillis(2019, 1, 1, 10, 0, 0);

inline Bytes passBeacon(int sequence) {
  return satelliteFrame().withSequence(static_cast<std::uint16_t>(sequence)).withBatteryMv(0xC0DB).bytes();
}

// Beacon `sequence` with its time stamp.
inline Bytes heardInPass(int sequence) {
  return CaptureBuilder()
      .timestamp(kPass + 1000u * static_cast<unsigned>(sequence))
      .frame(passBeacon(sequence))
      .bytes();
}

// A frame's bytes as the servers are sent them: hex digits without blanks.
inline std::string hexOf(const Bytes& bytes) {
  std::string hex;
  for (const char c : hexText(bytes)) {
    if (c != ' ') hex += c;
  }
  return hex;
}

}  // namespace krvl2::testing
