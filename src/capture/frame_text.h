// SPDX-License-Identifier: GPL-3.0-or-later
// Frame hex text: the form in which every frame and record is held.
//
// A frame of n bytes is a text of exactly 3n characters: for each byte its two
// upper-case hex digits, then one blank. Byte k (counted from 1) stands at
// characters 3k-2 and 3k-1. Frames are never kept as bytes once read; fields
// are picked out of the text by byte position and converted here.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace krvl2 {

// An 8-bit string: hex digits and blanks as the reader builds it.
using FrameText = std::string;

// Two upper-case hex digits of one byte: 0x0A gives "0A".
std::string ByteToHex(std::uint8_t byte);

// The frame text of `count` bytes, written to `out`: exactly 3 x count
// characters, each byte's ByteToHex and a blank.
void writeFrameText(const std::uint8_t* bytes, std::size_t count, char* out);

// The frame text of bytes: "96 A4 " for {0x96, 0xA4}. The second form puts
// it into `text`, keeping its memory.
std::string frameTextOf(std::span<const std::uint8_t> bytes);
void setFrameText(std::string& text, std::span<const std::uint8_t> bytes);

// The other way: the bytes of a frame text, one for each whole pair, into
// `bytes` (keeping its memory). For texts this program made, whose pairs are
// all hex digits.
void setFrameTextBytes(std::string& bytes, std::string_view text);

// The value of each hex digit, upper or lower case; -1 for any other character.
inline constexpr auto kHexDigitValues = [] {
  std::array<std::int8_t, 256> values{};
  for (auto& value : values) value = -1;
  for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  return values;
}();

inline int hexDigitValue(char c) { return kHexDigitValues[static_cast<unsigned char>(c)]; }

// N characters, the character of byte i having the code of that byte's pair.
// Throws the conversion error at the first missing pair; N <= 0 gives "".
std::string HexPairsToText(std::string_view text, std::int32_t count);

// As HexPairsToText with every code shifted right by one bit: the AX.25
// address field back to its callsign characters.
std::string DecodeCallsign(std::string_view text, std::int32_t count);

// The big-endian value of bytes a..b (counted from 1), read as a signed 32-bit
// pattern. Pairs missing at the end only shorten the digits; no digit at all,
// or more than 8 significant digits, is the conversion error.
std::int32_t HexFieldToInt(std::string_view text, std::int32_t first, std::int32_t last);

// The same for a field of two bytes (the beacon's 16-bit readings), read in
// place when both of its pairs are whole hex digits.
inline std::int32_t HexFieldToInt16(std::string_view text, std::int32_t first) {
  const auto at = static_cast<std::size_t>(3 * static_cast<std::int64_t>(first) - 3);
  if (first >= 1 && at + 5 <= text.size()) {
    const int digits[] = {hexDigitValue(text[at]), hexDigitValue(text[at + 1]), hexDigitValue(text[at + 3]),
                          hexDigitValue(text[at + 4])};
    if ((digits[0] | digits[1] | digits[2] | digits[3]) >= 0) {
      return digits[0] << 12 | digits[1] << 8 | digits[2] << 4 | digits[3];
    }
  }
  return HexFieldToInt(text, first, first + 1);
}

// As HexFieldToInt, with a 64-bit value that must stay below 2^63.
std::int64_t HexFieldToInt64(std::string_view text, std::int32_t first, std::int32_t last);

// The pair of byte k: two characters, one where the text ends inside it, or
// none beyond the end.
std::string_view pairOf(std::string_view text, std::int64_t byteNumber);

// The message of a failed conversion of "$" + digits.
std::string conversionErrorText(std::string_view convertedText);

}  // namespace krvl2
