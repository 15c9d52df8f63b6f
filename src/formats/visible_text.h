// SPDX-License-Identifier: GPL-3.0-or-later
// Texts for a person's terminal: what a capture or a command line brings in
// (a text-form reception time, a callsign, a path) must not steer the
// terminal, which would take an ESC sequence in it as a command to set its
// title, clear the screen or change colours.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace krvl2::formats {

// `text` (UTF-8, or bytes that may not be) with every control character shown
// as a visible escape: "\x1B" for ESC. Control characters are the codes below
// 0x20, 0x7F, and 0x80 to 0x9F both as code points and as stray bytes;
// everything else stands as it is.
std::string visibleText(std::string_view text);

// Whether `text` is printable seven-bit characters only, which visibleText
// leaves as they are: the usual text, passed on without a copy. Eight
// characters at a time, then the rest.
inline bool isPlainText(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t eight = 0;
    std::memcpy(&eight, text.data() + i, 8);
    // Seven-bit characters only; then none below 0x20, and no 0x7F.
    if ((eight & kHigh) != 0) return false;
    if (((eight - 0x20 * kOnes) & ~eight & kHigh) != 0) return false;
    const std::uint64_t del = eight ^ (0x7F * kOnes);
    if (((del - kOnes) & ~del & kHigh) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (text[i] < 0x20 || text[i] == 0x7F) return false;  // a control, or (negative) a byte of 0x80 or more
  }
  return true;
}

}  // namespace krvl2::formats
