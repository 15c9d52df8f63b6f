// SPDX-License-Identifier: GPL-3.0-or-later
// The program's texts are 8-bit Western (Windows-1252) strings; screens and
// terminals want UTF-8.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace krvl2 {

std::string windows1252ToUtf8(std::string_view text);

// Whether the text holds seven-bit characters only, and so reads the same in
// both sets. Eight characters at a time, then the rest.
inline bool isSevenBit(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, text.data() + i, 8);
    if ((eight & 0x8080808080808080u) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// The byte that stands for a code point in the 8-bit Western set, if any.
std::optional<char> windows1252ByteOf(char32_t code);

}  // namespace krvl2
