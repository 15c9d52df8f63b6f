// Texts for a person's terminal: what a capture or a command line brings in
// (a text-form reception time, a callsign, a path) must not steer the
// terminal, which would take an ESC sequence in it as a command to set its
// title, clear the screen or change colours.
#pragma once

#include <string>
#include <string_view>

namespace krvl2::cli {

// `text` (UTF-8, or bytes that may not be) with every control character shown
// as a visible escape: "\x1B" for ESC. Control characters are the codes below
// 0x20, 0x7F, and 0x80 to 0x9F both as code points and as stray bytes;
// everything else stands as it is.
std::string visibleText(std::string_view text);

// Whether `text` is printable seven-bit characters only, which visibleText
// leaves as they are: the usual text, passed on without a copy.
inline bool isPlainText(std::string_view text) {
  for (const char c : text) {
    if (c < 0x20 || c == 0x7F) return false;  // a control, or (negative) a byte of 0x80 or more
  }
  return true;
}

}  // namespace krvl2::cli
