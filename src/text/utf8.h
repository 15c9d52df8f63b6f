// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8 as the outputs check it before passing text on: a sequence counts
// only when it is well formed (no overlong form, no surrogate, nothing past
// U+10FFFF); a byte that starts none is the caller's to show or replace.
#pragma once

#include <cstddef>
#include <string_view>

namespace krvl2 {

// The length of the well-formed sequence of two to four bytes at the start
// of `text`, with its code point in `code`; 0 when there is none, a single
// ASCII byte included.
inline std::size_t utf8SequenceLength(std::string_view text, char32_t &code) {
  if (text.empty())
    return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  }
  if (length == 0 || length > text.size())
    return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80)
      return 0;
    code = code << 6 | (next & 0x3F);
  }
  const bool overlong =
      (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
    return 0;
  return length;
}

// The characters of a UTF-8 text, counted by the bytes that do not continue
// one; the table takes each as one column of the screen.
inline std::size_t codePointCount(std::string_view utf8) {
  std::size_t count = 0;
  for (const char c : utf8)
    count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

} // namespace krvl2
