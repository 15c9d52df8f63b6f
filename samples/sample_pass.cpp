// SPDX-License-Identifier: GPL-3.0-or-later
#include "sample_pass.h"

namespace krvl2::samples {

using namespace krvl2::testing;

Bytes passBeacon(int i) {
  // Beacon 6 keeps the builder's default readings and changes only its mode and sequence number.
  if (i == 6) {
    // The satellite left safe mode for one beacon.
    return satelliteFrame().withMode(0x01).withSequence(static_cast<std::uint16_t>(300 + i)).bytes();
  }
  const std::uint32_t aos = 1546336784;  // 2019-01-01 09:59:44 UTC, on-board clock
  // 45 seconds of on-board time per beacon: beacon 2 carries aos + 90.
  const std::uint32_t elapsed = 45u * static_cast<std::uint32_t>(i);
  auto beacon = satelliteFrame();
  // Readings vary with i; for i = 4, battery 8107 mV, total current 245 mA, forward power 0x00C0
  // (since 4 % 5 == 4) and TX current 194. The values 0x00C0 and 0x01DB put the bytes C0 and DB
  // into the frame.
  beacon.withSequence(static_cast<std::uint16_t>(300 + i))
      .withObcTime(aos + elapsed)
      .withObcFlags(i < 3 ? 0x001F : 0x003F)
      .withBatteryMv(static_cast<std::uint16_t>(8123 - 4 * i))
      .withTotalCurrentMa(static_cast<std::uint16_t>(245 + (i % 4) * 30))
      .withForwardPower(static_cast<std::uint16_t>(i % 5 == 4 ? 0x00C0 : 700 - 10 * i))
      .withTxCurrent(static_cast<std::uint16_t>(i % 3 == 0 ? 101 : 190 + i))
      .withRxCurrent(static_cast<std::uint16_t>(200 + i))
      .withDoppler(static_cast<std::uint16_t>(1000 + 137 * i))
      .withRssi(static_cast<std::uint16_t>(i == 11 ? 960 : 936 - 2 * i))
      .withReflectedPower(static_cast<std::uint16_t>(100 + i))
      .withPaTemperature(static_cast<std::uint16_t>(240 + 3 * i))
      .withBusVoltage(static_cast<std::uint16_t>(i == 8 ? 0x01DB : 500 + i))
      .withAntennaA(0xA55A)
      .withAntennaB(i < 9 ? 0x0F0F : 0x0FC0);
  return beacon.bytes();
}

std::uint64_t passReceptionMillis(int i) {
  const auto elapsed = static_cast<std::uint64_t>(45 * i);
  // Each beacon arrives 45 s after the previous one plus a further 7 ms of drift, so beacon 3 is
  // received 135021 ms after the first.
  return unixMillis(2019, 1, 1, 9, 59, 44, 123) + elapsed * 1000u + static_cast<std::uint64_t>(i) * 7u;
}

}  // namespace krvl2::samples
