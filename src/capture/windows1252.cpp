// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/windows1252.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace krvl2 {

namespace {

// Code points of 0x80..0x9F; the five undefined bytes read as the control
// code of their own value.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void appendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string windows1252ToUtf8(std::string_view text) {
  // The seven-bit characters, most texts whole, are the same in both.
  if (isSevenBit(text)) return std::string(text);
  const auto* const firstHigh =
      std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  std::string out(text.begin(), firstHigh);
  out.reserve(text.size() + 16);
  for (const char c : text.substr(static_cast<std::size_t>(firstHigh - text.begin()))) {
    const auto byte = static_cast<unsigned char>(c);
    appendUtf8(out, byte >= 0x80 && byte < 0xA0 ? kHighControls[byte - 0x80] : byte);
  }
  return out;
}

std::optional<char> windows1252ByteOf(char32_t code) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<char>(code);
  const auto* high = std::find(std::begin(kHighControls), std::end(kHighControls), code);
  // The undefined bytes have no character of their own to stand for.
  if (high == std::end(kHighControls) || *high == 0x80 + (high - std::begin(kHighControls))) return std::nullopt;
  return static_cast<char>(0x80 + (high - std::begin(kHighControls)));
}

}  // namespace krvl2
