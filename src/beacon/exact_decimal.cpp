// SPDX-License-Identifier: GPL-3.0-or-later
#include "beacon/exact_decimal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "capture/copy_bytes.h"

namespace krvl2 {

namespace {

constexpr auto kPowersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  powers[0] = 1;
  for (std::size_t n = 1; n < powers.size(); ++n) powers[n] = powers[n - 1] * 10;
  return powers;
}();

// 10^n for n in 0..19, the powers that fit an unsigned 64-bit value.
std::uint64_t powerOfTen(int n) { return kPowersOfTen[static_cast<std::size_t>(n)]; }

std::uint64_t magnitudeOf(std::int64_t units) {
  return units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
}

std::int64_t checkedMultiply(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) throw std::overflow_error("exact decimal out of range");
  return product;
}

std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) throw std::overflow_error("exact decimal out of range");
  return sum;
}

std::int64_t rescaled(const ExactDecimal& x, int scale) {
  return checkedMultiply(x.units(), static_cast<std::int64_t>(powerOfTen(scale - x.scale())));
}

// magnitude / 10^drop, the half rounded away from zero.
std::uint64_t dropDigitsRounded(std::uint64_t magnitude, int drop) {
  if (drop <= 0) return magnitude;
  if (drop > 19) return 0;  // every 64-bit magnitude is below half of 10^20
  // Divided by ten a few times: each such division is a multiplication,
  // while one by a power of ten that varies is a slow division.
  std::uint64_t quotient = magnitude;
  for (int i = 0; i < drop; ++i) quotient /= 10;
  const std::uint64_t divisor = powerOfTen(drop);
  const std::uint64_t remainder = magnitude - quotient * divisor;
  return remainder >= divisor - remainder ? quotient + 1 : quotient;
}

void dropTrailingZeros(std::uint64_t& magnitude, int& scale) {
  while (scale > 0 && magnitude % 10 == 0 && magnitude != 0) {
    magnitude /= 10;
    --scale;
  }
  if (magnitude == 0) scale = 0;
}

int digitCount(std::uint64_t value) {
  // From the number of bits (times log10 2), then one more when that falls
  // short, as it may by one; 0 has one digit too.
  const int estimate = (64 - std::countl_zero(value | 1)) * 1233 >> 12;
  return std::max(1, estimate + (estimate < 20 && value >= powerOfTen(estimate) ? 1 : 0));
}

// "00" to "99", for writing two digits at a time.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (int n = 0; n < 100; ++n) {
    pairs[static_cast<std::size_t>(2 * n)] = static_cast<char>('0' + n / 10);
    pairs[static_cast<std::size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
  }
  return pairs;
}();

// Four digits of a value below 10000, leading zeros included. Dividing by
// 100 is a multiplication and a shift for such values.
void writeFourDigits(char* out, std::uint32_t value) {
  const std::uint32_t high = value * 5243 >> 19;
  const std::uint32_t low = value - high * 100;
  std::memcpy(out, &kDigitPairs[2 * high], 2);
  std::memcpy(out + 2, &kDigitPairs[2 * low], 2);
}

// The digits of `value` without leading zeros, written so that they end at
// the end of `area`; gives the first of them.
char* digitsOf(char (&area)[20], std::uint64_t value) {
  char* end = area + sizeof area;
  while (value >= 100000000) {
    const std::uint64_t high = value / 100000000;
    const auto low = static_cast<std::uint32_t>(value - high * 100000000);
    writeFourDigits(end - 8, low / 10000);
    writeFourDigits(end - 4, low % 10000);
    end -= 8;
    value = high;
  }
  auto small = static_cast<std::uint32_t>(value);
  if (small >= 10000) {
    writeFourDigits(end - 4, small % 10000);
    end -= 4;
    small /= 10000;
  }
  if (small >= 100) {
    const std::uint32_t high = small * 5243 >> 19;
    std::memcpy(end - 2, &kDigitPairs[2 * (small - high * 100)], 2);
    end -= 2;
    small = high;
  }
  if (small >= 10) {
    std::memcpy(end - 2, &kDigitPairs[2 * small], 2);
    return end - 2;
  }
  *--end = static_cast<char>('0' + small);
  return end;
}

// A few digits, copied in place.
char* copyDigits(char* out, const char* digits, int count) {
  for (int i = 0; i < count; ++i) *out++ = digits[i];
  return out;
}

// The digits of magnitude x 10^-scale with exactly `scale` digits after the
// separator (none and no separator for a scale of 0; zeros added for a
// negative scale).
char* writePlacedDigits(char* out, std::uint64_t magnitude, int scale, std::string_view separator) {
  char area[20];
  const char* const digits = digitsOf(area, magnitude);
  const auto count = static_cast<int>(area + sizeof area - digits);
  if (scale <= 0) {
    out = copyDigits(out, digits, count);
    for (int zeros = -scale; zeros > 0; --zeros) *out++ = '0';
    return out;
  }
  // A value below 1 has the whole part 0 and zeros after the separator.
  const int whole = count - scale;
  if (whole > 0) {
    out = copyDigits(out, digits, whole);
  } else {
    *out++ = '0';
  }
  copyBytes(out, separator.data(), separator.size());
  out += separator.size();
  for (int zeros = -whole; zeros > 0; --zeros) *out++ = '0';
  return copyDigits(out, digits + std::max(whole, 0), std::min(count, scale));
}

}  // namespace

ExactDecimal::ExactDecimal(std::int64_t units, int scale) : units_(units), scale_(scale) {
  if (scale < 0 || scale > kMaxScale) throw std::out_of_range("exact decimal scale out of range");
}

ExactDecimal ExactDecimal::fromText(std::string_view text) {
  const auto invalid = [&] { return std::invalid_argument("not a decimal number: " + std::string(text)); };
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  std::int64_t units = 0;
  int scale = 0;
  bool digits = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') throw invalid();
    digits = true;
    units = checkedAdd(checkedMultiply(units, 10), c - '0');
    if (point && ++scale > kMaxScale) throw invalid();
  }
  if (!digits) throw invalid();
  return ExactDecimal(negative ? -units : units, scale);
}

ExactDecimal operator+(const ExactDecimal& a, const ExactDecimal& b) {
  const int scale = std::max(a.scale(), b.scale());
  return ExactDecimal(checkedAdd(rescaled(a, scale), rescaled(b, scale)), scale);
}

ExactDecimal operator-(const ExactDecimal& a, const ExactDecimal& b) {
  return a + ExactDecimal(checkedMultiply(b.units(), -1), b.scale());
}

ExactDecimal operator*(const ExactDecimal& a, const ExactDecimal& b) {
  std::int64_t units = checkedMultiply(a.units(), b.units());
  int scale = a.scale() + b.scale();
  while (scale > ExactDecimal::kMaxScale && units % 10 == 0) {
    units /= 10;
    --scale;
  }
  if (scale > ExactDecimal::kMaxScale) throw std::overflow_error("exact decimal out of range");
  return ExactDecimal(units, scale);
}

bool operator==(const ExactDecimal& a, const ExactDecimal& b) {
  if (a.isNegative() != b.isNegative()) return a.units() == 0 && b.units() == 0;
  std::uint64_t magnitudeA = magnitudeOf(a.units());
  std::uint64_t magnitudeB = magnitudeOf(b.units());
  int scaleA = a.scale();
  int scaleB = b.scale();
  dropTrailingZeros(magnitudeA, scaleA);
  dropTrailingZeros(magnitudeB, scaleB);
  return magnitudeA == magnitudeB && scaleA == scaleB;
}

char* writeDigits(char* out, std::uint64_t value) {
  char area[20];
  const char* const first = digitsOf(area, value);
  const auto count = static_cast<std::size_t>(area + sizeof area - first);
  std::memcpy(out, first, count);
  return out + count;
}

char* ExactDecimal::writeExactText(char* out) const {
  const std::uint64_t magnitude = magnitudeOf(units_);
  if (magnitude == 0) {
    *out = '0';
    return out + 1;
  }
  // All the digits once, then the zeros at the end of the fraction dropped
  // by looking at them.
  char area[20];
  const char* const digits = digitsOf(area, magnitude);
  auto kept = static_cast<int>(area + sizeof area - digits);
  int fraction = scale_;
  while (fraction > 0 && digits[kept - 1] == '0') {
    --kept;
    --fraction;
  }
  if (units_ < 0) *out++ = '-';
  if (kept <= fraction) {
    // A value below 1: "0.", the zeros after the point, the digits.
    *out++ = '0';
    *out++ = '.';
    for (int zeros = fraction - kept; zeros > 0; --zeros) *out++ = '0';
    return copyDigits(out, digits, kept);
  }
  const int whole = kept - fraction;
  out = copyDigits(out, digits, whole);
  if (fraction == 0) return out;
  *out++ = '.';
  return copyDigits(out, digits + whole, fraction);
}

char* ExactDecimal::writeFixedText(char* out, int width, int decimals) const {
  decimals = std::max(decimals, 0);
  // The text is made in place and moved right for the blanks before it; a
  // short one is made aside first, so that the move is a few plain copies.
  char aside[48];
  const bool short_ = decimals <= 16;
  char* const start = short_ ? aside : out;
  char* end = start;
  const std::uint64_t magnitude = magnitudeOf(units_);
  if (units_ < 0) *end++ = '-';
  if (decimals >= scale_) {
    // Only zeros to add, so that no scale can overflow.
    end = writePlacedDigits(end, magnitude, scale_, ".");
    if (decimals > scale_) {
      if (scale_ == 0) *end++ = '.';
      std::memset(end, '0', static_cast<std::size_t>(decimals - scale_));
      end += decimals - scale_;
    }
  } else {
    end = writePlacedDigits(end, dropDigitsRounded(magnitude, scale_ - decimals), decimals, ".");
  }
  const auto length = static_cast<int>(end - start);
  const int blanks = std::max(width - length, 0);
  if (short_) {
    for (int i = 0; i < blanks; ++i) out[i] = ' ';
    copyBytes(out + blanks, aside, static_cast<std::size_t>(length));
  } else if (blanks > 0) {
    std::memmove(out + blanks, out, static_cast<std::size_t>(length));
    std::memset(out, ' ', static_cast<std::size_t>(blanks));
  }
  return out + blanks + length;
}

char* ExactDecimal::writeGeneralText(char* out, std::string_view decimalSeparator) const {
  constexpr int kSignificantDigits = 15;
  std::uint64_t magnitude = magnitudeOf(units_);
  int scale = scale_;
  const int digits = digitCount(magnitude);
  if (digits > kSignificantDigits) {
    magnitude = dropDigitsRounded(magnitude, digits - kSignificantDigits);
    scale -= digits - kSignificantDigits;
  }
  dropTrailingZeros(magnitude, scale);
  if (units_ < 0 && magnitude != 0) *out++ = '-';
  return writePlacedDigits(out, magnitude, scale, decimalSeparator);
}

std::string ExactDecimal::exactText() const {
  char text[kTextRoom];
  return {text, writeExactText(text)};
}

// The texts are made in a buffer on the stack when they fit one, so that a
// short text costs no allocation.
std::string ExactDecimal::fixedText(int width, int decimals) const {
  const std::size_t room = kTextRoom + static_cast<std::size_t>(std::max({width, decimals, 0}));
  char text[96];
  if (room <= sizeof text) return {text, writeFixedText(text, width, decimals)};
  std::string long_(room, ' ');
  long_.resize(static_cast<std::size_t>(writeFixedText(long_.data(), width, decimals) - long_.data()));
  return long_;
}

std::string ExactDecimal::generalText(std::string_view decimalSeparator) const {
  const std::size_t room = kTextRoom + decimalSeparator.size();
  char text[96];
  if (room <= sizeof text) return {text, writeGeneralText(text, decimalSeparator)};
  std::string long_(room, ' ');
  long_.resize(static_cast<std::size_t>(writeGeneralText(long_.data(), decimalSeparator) - long_.data()));
  return long_;
}

}  // namespace krvl2
