// SPDX-License-Identifier: GPL-3.0-or-later
// The texts of exact decimals are written digit by digit into a buffer, for
// the millions that krvl2-dump prints. Here they are checked against plain
// references built from std::to_string and string edits, the rules written
// out once more in the simplest way, over every reading the satellite can
// send and over values chosen to trip a writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "beacon/beacon_fields.h"
#include "beacon/exact_decimal.h"

namespace krvl2 {
namespace {

namespace reference {

// Negates in unsigned arithmetic, so the least int64 value gets its magnitude 2^63 without signed
// overflow.
std::uint64_t magnitudeOf(const ExactDecimal& x) {
  return x.units() < 0 ? 0 - static_cast<std::uint64_t>(x.units()) : static_cast<std::uint64_t>(x.units());
}

// Callers pass at most 19, and 10^19 is the largest power of ten a uint64 holds.
std::uint64_t powerOfTen(int n) {
  std::uint64_t value = 1;
  for (int i = 0; i < n; ++i) value *= 10;
  return value;
}

// Drops the lowest drop digits and rounds half away from zero on the magnitude; comparing the
// remainder with divisor minus remainder avoids doubling it. For 84995 with drop 3 the remainder
// 995 is at least 5, so 84 + 1 gives 85. Past 19 digits every uint64 is below half the divisor, so
// the result is 0.
std::uint64_t rounded(std::uint64_t magnitude, int drop) {
  if (drop <= 0) return magnitude;
  if (drop > 19) return 0;
  const std::uint64_t divisor = powerOfTen(drop);
  const std::uint64_t remainder = magnitude % divisor;
  return magnitude / divisor + (remainder >= divisor - remainder ? 1 : 0);
}

// Zeros go in front of the digits until at least one stands before the separator: 7 at scale 3
// becomes "0007", then "0.007". A negative scale appends zeros instead, so 12 at scale -2 gives
// "1200".
std::string placed(std::uint64_t magnitude, int scale, const std::string& separator) {
  std::string digits = std::to_string(magnitude);
  if (scale <= 0) return digits + std::string(static_cast<std::size_t>(-scale), '0');
  const auto fraction = static_cast<std::size_t>(scale);
  if (digits.size() <= fraction) digits.insert(0, fraction + 1 - digits.size(), '0');
  const auto point = digits.size() - fraction;
  return digits.substr(0, point) + separator + digits.substr(point);
}

// 79000 at scale 3 becomes 79 at scale 0; a zero magnitude ends at scale 0 whatever its scale, so
// it reads "0".
void withoutTrailingZeros(std::uint64_t& magnitude, int& scale) {
  while (scale > 0 && magnitude % 10 == 0 && magnitude != 0) {
    magnitude /= 10;
    --scale;
  }
  if (magnitude == 0) scale = 0;
}

std::string exactText(const ExactDecimal& x) {
  std::uint64_t magnitude = magnitudeOf(x);
  int scale = x.scale();
  withoutTrailingZeros(magnitude, scale);
  std::string text = x.units() < 0 ? "-" : "";
  text += placed(magnitude, scale, ".");
  return text;
}

// Negative decimals count as 0. With at least as many decimals as the scale, the exact digits are
// padded with zeros, and a whole number gets its separator first. With fewer, the digits are
// rounded: 80645 at scale 3 to 2 decimals gives 8065, "80.65".
std::string fixedText(const ExactDecimal& x, int width, int decimals) {
  decimals = std::max(decimals, 0);
  std::string text;
  if (decimals >= x.scale()) {
    text = placed(magnitudeOf(x), x.scale(), ".");
    if (decimals > x.scale()) {
      if (x.scale() == 0) text += '.';
      text.append(static_cast<std::size_t>(decimals - x.scale()), '0');
    }
  } else {
    text = placed(rounded(magnitudeOf(x), x.scale() - decimals), decimals, ".");
  }
  // The sign follows units, not the rounded digits: -0.000007 to three places gives "-0.000".
  if (x.units() < 0) text = "-" + text;
  // The width is a minimum: shorter texts get spaces on the left, and longer ones stay whole.
  if (width > 0 && text.size() < static_cast<std::size_t>(width)) text.insert(0, width - text.size(), ' ');
  return text;
}

// Keeps at most 15 significant digits by rounding and lowering the scale, which can go below zero:
// 1234567890123456789 has 19 digits, rounds to 123456789012346 at scale -4 and is placed as
// "1234567890123460000".
std::string generalText(const ExactDecimal& x, const std::string& separator) {
  std::uint64_t magnitude = magnitudeOf(x);
  int scale = x.scale();
  const int digits = static_cast<int>(std::to_string(magnitude).size());
  if (digits > 15) {
    magnitude = rounded(magnitude, digits - 15);
    scale -= digits - 15;
  }
  withoutTrailingZeros(magnitude, scale);
  std::string text = x.units() < 0 && magnitude != 0 ? "-" : "";
  text += placed(magnitude, scale, separator);
  return text;
}

}  // namespace reference

// Each ASSERT_ leaves this helper at the first differing text, so the later texts of that value go
// unchecked; the messages carry units and scale so the value can be rebuilt.
void expectTextsAsTheReference(const ExactDecimal& x, int width, int decimals, const std::string& separator) {
  ASSERT_EQ(x.exactText(), reference::exactText(x)) << x.units() << " scale " << x.scale();
  ASSERT_EQ(x.fixedText(width, decimals), reference::fixedText(x, width, decimals))
      << x.units() << " scale " << x.scale() << " width " << width << " decimals " << decimals;
  ASSERT_EQ(x.generalText(separator), reference::generalText(x, separator)) << x.units() << " scale " << x.scale();
}

TEST(ExactDecimalTexts, EveryReadingOfTheSatellite) {
  using namespace beacon;
  // Each reading with the places the window and the table round it to.
  const struct {
    ExactDecimal (*reading)(std::int64_t);
    int decimals;
  } readings[] = {
      {batteryVoltage, 3}, {transmitPower, 1}, {transceiverCurrent, 3}, {dopplerReading, 2},
      {busVoltage, 3},     {paTemperature, 3}, {ExactDecimal::whole, 0},
  };
  // All 65536 raw values of a 16-bit field. rssiDbm gives no value for some raw counts, and only
  // the values it gives are checked, with width 3, no decimals and a dot.
  for (std::int64_t n = 0; n <= 0xFFFF; ++n) {
    for (const auto& [reading, decimals] : readings) expectTextsAsTheReference(reading(n), 6, decimals, ",");
    if (const auto rssi = rssiDbm(n)) expectTextsAsTheReference(*rssi, 3, 0, ".");
  }
}

TEST(ExactDecimalTexts, ValuesAtTheEdgesAndAtRandom) {
  constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
  constexpr auto kLeast = std::numeric_limits<std::int64_t>::min();
  // The least int64 checks the unsigned negation; values at scale 18 put 18 digits behind the
  // separator.
  const ExactDecimal edges[] = {
      {0, 0},     {0, 18},     {-1, 0},      {1, 18},       {-1, 18},  {10, 1},   {100, 2},
      {-500, 3},  {5, 1},      {-5, 1},      {-4, 1},       {123, 2},  {123, 3},  {123, 4},
      {1000000, 6}, {kMost, 0}, {kLeast, 0}, {kMost, 18},   {kLeast, 18}, {kLeast, 9}, {999999999999999999, 0},
  };
  for (const ExactDecimal& x : edges) {
    // Decimals of -1 check the clamping, 19 and 25 lie beyond the largest scale, and the separator
    // is two bytes long, so a writer that assumes one byte would show it.
    for (const int decimals : {-1, 0, 1, 2, 17, 18, 19, 25}) expectTextsAsTheReference(x, 8, decimals, "\xC2\xB7");
  }

  // A fixed seed makes every run draw the same values.
  std::mt19937_64 random(5);
  for (int i = 0; i < 50000; ++i) {
    // Magnitudes of every length, and zeros at the end now and then.
    std::int64_t units = static_cast<std::int64_t>(random() >> (random() % 64));
    // Division truncates toward zero, so this ends the value in three zeros for the trimming to
    // remove.
    if (random() % 4 == 0) units = units / 1000 * 1000;
    if (random() % 2 == 0) units = -units;
    // Scales 0 to 18, widths 0 to 25 and decimals -1 to 20.
    const ExactDecimal x(units, static_cast<int>(random() % 19));
    expectTextsAsTheReference(x, static_cast<int>(random() % 26), static_cast<int>(random() % 22) - 1,
                              random() % 2 == 0 ? "." : ",");
  }
}

TEST(WriteDigits, EveryLengthOfNumber) {
  std::uint64_t power = 1;
  for (int digits = 1; digits <= 20; ++digits) {
    // Values just below, at, just above and five times each power of ten from 1 to 10^19; at 1,
    // power - 1 checks zero.
    for (const std::uint64_t value : {power - 1, power, power + 1, power * 5}) {
      char text[24];
      EXPECT_EQ(std::string(text, writeDigits(text, value)), std::to_string(value));
    }
    // 10^19 is the largest power of ten in a uint64, so the power stays there for the last length.
    if (digits < 20) power *= 10;
  }
  // writeDigits returns the count it wrote, and the buffer holds the 20 digits of the largest
  // uint64.
  char text[24];
  EXPECT_EQ(std::string(text, writeDigits(text, std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

}  // namespace
}  // namespace krvl2
