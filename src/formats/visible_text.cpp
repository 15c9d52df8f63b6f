// SPDX-License-Identifier: GPL-3.0-or-later
#include "formats/visible_text.h"

#include "text/utf8.h"

namespace krvl2::formats {

namespace {

// Writes "\x" and two upper-case hex digits of the low eight bits of `code`: ESC 0x1B gives
// "\x1B", U+0085 gives "\x85".
void appendEscape(std::string& out, unsigned code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[code >> 4 & 0x0F];
  out += kDigits[code & 0x0F];
}

}  // namespace

std::string visibleText(std::string_view text) {
  std::string out;
  // Reserved at the input's size: plain text is copied byte for byte, and each escape only makes
  // the result longer.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7F) {
        appendEscape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
      continue;
    }
    char32_t code = 0;
    // A lead byte of 0x80 or more: a length above zero means a whole sequence was decoded into
    // `code`, whose value then chooses between copying the bytes and escaping them.
    const std::size_t length = utf8SequenceLength(text.substr(i), code);
    if (length > 0 && code >= 0xA0) {
      out.append(text.substr(i, length));
      i += length;
    } else if (length > 0) {
      appendEscape(out, static_cast<unsigned>(code));  // a C1 control, U+0080..U+009F
      i += length;
    } else {
      // A stray byte: one of 0x80..0x9F is a control to an 8-bit terminal.
      if (byte < 0xA0) {
        appendEscape(out, byte);
      } else {
        out += static_cast<char>(byte);
      }
      ++i;
    }
  }
  return out;
}

}  // namespace krvl2::formats
