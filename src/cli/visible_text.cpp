/*
 * Copies text for a terminal with each control character turned into a \xHH escape. Bytes below
 * 0x80 are judged alone, and other bytes go to sequenceLength. A well-formed UTF-8 sequence is
 * copied whole from U+00A0 up, or escaped by its code point as a C1 control. A byte that starts no
 * well-formed sequence is escaped only from 0x80 to 0x9F.
 */
#include "cli/visible_text.h"

namespace krvl2::cli {

namespace {

void appendEscape(std::string& out, unsigned code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  // High nibble first: ESC, 0x1B, becomes \x1B.
  out += kDigits[code >> 4 & 0x0F];
  out += kDigits[code & 0x0F];
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t sequenceLength(std::string_view text, char32_t& code) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  // 0xC0 and 0xC1 could only start an overlong two-byte form, so they give 0, as continuation
  // bytes 0x80..0xBF do.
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
  // A sequence cut off at the end of the text gives 0, so its lead byte is handled as a stray
  // byte.
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = code << 6 | (next & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  return length;
}

}  // namespace

std::string visibleText(std::string_view text) {
  std::string out;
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
    const std::size_t length = sequenceLength(text.substr(i), code);
    // C2 85 decodes to U+0085, below 0xA0, so it is escaped as \x85.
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

}  // namespace krvl2::cli
