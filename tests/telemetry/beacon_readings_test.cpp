// SPDX-License-Identifier: GPL-3.0-or-later
// The machine formats read a beacon's fields by decoding its frame text's
// pairs once; against the decoder's own conversion of each field, on texts
// of every length, cut inside a pair, and with digits of either case or none.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>

#include "beacon/beacon_fields.h"
#include "capture/failure.h"
#include "capture/frame_text.h"
#include "telemetry/beacon_readings.h"
#include "support/capture_builder.h"

namespace krvl2::telemetry {
namespace {

std::string randomText(std::mt19937& random) {
  // Up to 59 random bytes; in two of three texts at least 18 bytes long, byte 17 becomes 0xFF or
  // 0x01, the two pairs the test maps to Safe and Nominal.
  testing::Bytes bytes(random() % 60);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  if (bytes.size() >= 18 && random() % 3 != 0) bytes[17] = random() % 2 == 0 ? 0xFF : 0x01;
  std::string text = testing::hexText(bytes);
  // A quarter of texts are cut to a shorter random length, which may end inside a pair.
  if (!text.empty() && random() % 4 == 0) text.resize(random() % text.size());
  if (!text.empty() && random() % 6 == 0) {
    // A digit of the other case, or no digit at all.
    static constexpr char odd[] = {'a', 'f', 'G', 'x'};
    text[random() % text.size()] = odd[random() % 4];
  }
  return text;
}

TEST(BeaconReadings, ReadEachFieldAsTheDecoderConvertsIt) {
  // A fixed seed makes every round's text the same on each run.
  std::mt19937 random(52);
  for (int round = 0; round < 5000; ++round) {
    const std::string text = randomText(random);
    std::optional<std::string> failure;
    std::optional<BeaconReadings> readings;
    try {
      readings.emplace(text);
    } catch (const Failure& caught) {
      failure = caught.message();
    }

    const std::string_view modePair = pairOf(text, beacon::kModeByte);
    // A mode pair of fewer than two digits, missing or cut, gives Unknown; any whole pair other
    // than FF or 01 gives Other.
    const BeaconMode mode = modePair.size() < 2 ? BeaconMode::Unknown
                            : modePair == "FF"  ? BeaconMode::Safe
                            : modePair == "01"  ? BeaconMode::Nominal
                                                : BeaconMode::Other;
    bool complete = true;
    std::optional<std::string> expectedFailure;
    std::map<Field, std::int64_t> values;
    for (const FieldLayout& layout : fieldLayouts()) {
      // In Nominal mode only the Mode field is expected to be read; every other field must be
      // absent.
      if (mode == BeaconMode::Nominal && layout.field != Field::Mode) continue;
      const int last = layout.firstByte + layout.size - 1;
      // A field counts as whole when the pair of its last byte has both digits; complete holds
      // only if each field considered is whole.
      const bool whole = pairOf(text, last).size() == 2;
      complete = complete && whole;
      // Conversion stops at the first failure, so the expected message is that of the first
      // failing field in layout order, and a cut field is never converted.
      if (!whole || expectedFailure) continue;
      try {
        values[layout.field] = HexFieldToInt64(text, layout.firstByte, last);
      } catch (const Failure& caught) {
        expectedFailure = caught.message();
      }
    }
    ASSERT_EQ(failure, expectedFailure) << text;
    if (failure) continue;
    for (const FieldLayout& layout : fieldLayouts()) {
      const auto value = values.find(layout.field);
      // Each field must be present exactly when the decoder converted it, with the same raw value.
      ASSERT_EQ(readings->has(layout.field), value != values.end()) << layout.name << " of '" << text << "'";
      if (value != values.end()) {
        EXPECT_EQ(readings->raw(layout.field), value->second) << layout.name << " of " << text;
      }
    }
    EXPECT_EQ(readings->mode(), mode) << text;
    EXPECT_EQ(readings->complete(), complete) << text;
    EXPECT_EQ(readings->hexDigits(Field::Mode), std::string(modePair));
    if (readings->has(Field::AntennaA)) {
      // The length returned by writeWord bounds the text compared with the beacon's own status
      // word.
      char word[4];
      EXPECT_EQ(std::string(word, readings->writeWord(word, Field::AntennaA)),
                beacon::statusWord(text, beacon::kAntennaAByte))
          << text;
    }
  }
}

TEST(BeaconReadings, EveryReadingAsTheBeaconConvertsIt) {
  using namespace krvl2::beacon;
  const struct {
    Field field;
    ExactDecimal (*reading)(std::int64_t);
  } fields[] = {
      {Field::Sequence, ExactDecimal::whole},      {Field::TotalCurrent, ExactDecimal::whole},
      {Field::BatteryVoltage, batteryVoltage},     {Field::ForwardPower, transmitPower},
      {Field::ReflectedPower, transmitPower},      {Field::TxCurrent, transceiverCurrent},
      {Field::RxCurrent, transceiverCurrent},      {Field::BusVoltage, busVoltage},
      {Field::PaTemperature, paTemperature},       {Field::Doppler, dopplerReading},
  };
  // Every 16-bit value is checked; RSSI only where rssiDbm gives a reading for it.
  for (std::int64_t n = 0; n <= 0xFFFF; ++n) {
    for (const auto& [field, reading] : fields) ASSERT_EQ(readingOf(field, n), reading(n)) << n;
    if (const auto rssi = rssiDbm(n)) {
      ASSERT_EQ(readingOf(Field::Rssi, n), *rssi) << n;
    }
  }
}

}  // namespace
}  // namespace krvl2::telemetry
