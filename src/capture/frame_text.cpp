// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/frame_text.h"

#include <array>
#include <bit>
#include <cstring>

#include "capture/failure.h"

namespace krvl2 {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

// The three characters of every byte value, in the low three bytes of a
// little-endian word; a fourth, zero, is overwritten by what follows.
constexpr auto kByteTexts = [] {
  std::array<std::uint32_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    table[b] = static_cast<std::uint32_t>(kDigits[b >> 4]) | static_cast<std::uint32_t>(kDigits[b & 0x0F]) << 8 |
               std::uint32_t{' '} << 16;
  }
  return table;
}();

// "$" + the joined pairs of bytes first..last, as the conversion sees it.
std::string joinedField(std::string_view text, std::int32_t first, std::int32_t last) {
  std::string joined = "$";
  for (std::int64_t k = first; k <= last; ++k) {
    const auto pair = pairOf(text, k);
    if (pair.empty()) break;
    joined += pair;
  }
  return joined;
}

// Reads the joined pairs of bytes first..last as an unsigned hex value with at
// most `maxDigits` significant digits; `topDigitLimit` bounds the first of
// exactly maxDigits digits (the 64-bit form must stay below 2^63). The text of
// the conversion is only put together when it fails.
std::uint64_t readField(std::string_view text, std::int32_t first, std::int32_t last, std::size_t maxDigits,
                        int topDigitLimit) {
  // The usual field: up to eight whole pairs of hex digits, as many as the
  // digits allowed or fewer. Anything else, and a value too large for the
  // digits, takes the careful way below.
  if (first >= 1 && last >= first && last - first < 8 && static_cast<std::size_t>(last - first + 1) * 2 <= maxDigits &&
      3 * static_cast<std::uint64_t>(last) - 1 <= text.size()) {
    std::uint64_t value = 0;
    int invalid = 0;
    for (auto k = static_cast<std::size_t>(3 * (first - 1)); k < static_cast<std::size_t>(3 * last); k += 3) {
      const int high = hexDigitValue(text[k]);
      const int low = hexDigitValue(text[k + 1]);
      invalid |= high | low;
      value = value << 8 | static_cast<std::uint64_t>((high << 4 | low) & 0xFF);
    }
    const bool allDigits = static_cast<std::size_t>(last - first + 1) * 2 < maxDigits ||
                           hexDigitValue(text[static_cast<std::size_t>(3 * (first - 1))]) <= topDigitLimit;
    if (invalid >= 0 && allDigits) return value;
  }
  std::uint64_t value = 0;
  std::size_t digits = 0;
  std::size_t significant = 0;
  int firstSignificant = 0;
  bool valid = true;
  for (std::int64_t k = first; k <= last && valid; ++k) {
    const auto pair = pairOf(text, k);
    if (pair.empty()) break;
    for (const char c : pair) {
      const int digit = hexDigitValue(c);
      ++digits;
      if (digit < 0 || (significant == 0 && digit == 0)) {
        valid = digit >= 0;
        continue;
      }
      if (significant == 0) firstSignificant = digit;
      if (++significant > maxDigits) valid = false;
      value = value << 4 | static_cast<std::uint64_t>(digit);
    }
  }
  if (digits == 0 || !valid || (significant == maxDigits && firstSignificant > topDigitLimit)) {
    throw Failure(conversionErrorText(joinedField(text, first, last)));
  }
  return value;
}

// One pair, read as a number: 0..255, or 0..15 for a pair of one character.
unsigned readPair(std::string_view pair) {
  unsigned value = 0;
  for (const char c : pair) {
    const int digit = hexDigitValue(c);
    if (digit < 0) throw Failure(conversionErrorText("$" + std::string(pair)));
    value = value << 4 | static_cast<unsigned>(digit);
  }
  if (pair.empty()) throw Failure(conversionErrorText("$"));
  return value;
}

template <typename CodeOf>
std::string pairsToText(std::string_view text, std::int32_t count, CodeOf codeOf) {
  std::string result;
  if (count <= 0) return result;
  result.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 1; i <= count; ++i) {
    result += static_cast<char>(codeOf(readPair(pairOf(text, i))));
  }
  return result;
}

}  // namespace

std::string ByteToHex(std::uint8_t byte) { return {kDigits[byte >> 4], kDigits[byte & 0x0F]}; }

void writeFrameText(const std::uint8_t* bytes, std::size_t count, char* out) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Two bytes' six characters in one eight-character store; the last two
    // are overwritten by the next pair's.
    for (; i + 3 <= count; i += 2, out += 6) {
      const std::uint64_t pair = kByteTexts[bytes[i]] | std::uint64_t{kByteTexts[bytes[i + 1]]} << 24;
      std::memcpy(out, &pair, 8);
    }
  }
  for (; i < count; ++i, out += 3) {
    const std::uint32_t text = kByteTexts[bytes[i]];
    out[0] = static_cast<char>(text & 0xFF);
    out[1] = static_cast<char>(text >> 8 & 0xFF);
    out[2] = ' ';
  }
}

std::string frameTextOf(std::span<const std::uint8_t> bytes) {
  std::string text;
  setFrameText(text, bytes);
  return text;
}

void setFrameText(std::string& text, std::span<const std::uint8_t> bytes) {
  text.resize(3 * bytes.size());
  writeFrameText(bytes.data(), bytes.size(), text.data());
}

void setFrameTextBytes(std::string& bytes, std::string_view text) {
  bytes.resize((text.size() + 1) / 3);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(hexDigitValue(text[3 * i]) << 4 | hexDigitValue(text[3 * i + 1]));
  }
}

std::string_view pairOf(std::string_view text, std::int64_t byteNumber) {
  if (byteNumber < 1) return {};
  const auto start = static_cast<std::uint64_t>(3 * (byteNumber - 1));
  if (start >= text.size()) return {};
  return text.substr(start, 2);
}

std::string conversionErrorText(std::string_view convertedText) {
  std::string text(1, '\'');
  text += convertedText;
  text += "' is not a valid integer value";
  return text;
}

std::string HexPairsToText(std::string_view text, std::int32_t count) {
  return pairsToText(text, count, [](unsigned v) { return v; });
}

std::string DecodeCallsign(std::string_view text, std::int32_t count) {
  return pairsToText(text, count, [](unsigned v) { return v >> 1; });
}

std::int32_t HexFieldToInt(std::string_view text, std::int32_t first, std::int32_t last) {
  const auto value = readField(text, first, last, 8, 15);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::int64_t HexFieldToInt64(std::string_view text, std::int32_t first, std::int32_t last) {
  return static_cast<std::int64_t>(readField(text, first, last, 16, 7));
}

}  // namespace krvl2
