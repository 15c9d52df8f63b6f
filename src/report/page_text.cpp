// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/page_text.h"

#include "beacon/calendar.h"
#include "text/utf8.h"

namespace krvl2::report {

namespace {

// The length of the well-formed UTF-8 character at the start of `text`, an
// ASCII byte included, or 0.
std::size_t characterLength(std::string_view text) {
  // An ASCII byte is taken as one character without the UTF-8 check; text[0] needs non-empty text,
  // which both callers ensure.
  if (static_cast<unsigned char>(text[0]) < 0x80) return 1;
  char32_t code = 0;
  return utf8SequenceLength(text, code);
}

}  // namespace

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += '"';
  while (!text.empty()) {
    const auto byte = static_cast<unsigned char>(text[0]);
    const std::size_t length = characterLength(text);
    if (length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte < 0x20 || byte == 0x7F || byte == '<' || byte == '>' || byte == '&') {
      out += "\\u00";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  out += '"';
}

std::string htmlEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = characterLength(text);
    if (length == 0) {
      // The same bad byte becomes U+FFFD here, written as its UTF-8 bytes.
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
      continue;
    }
    switch (text[0]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

std::string headingTime(std::int64_t unixMillis) {
  std::string text = isoUtcText(unixMillis, false);  // 2019-01-01T09:59:44Z
  const auto t = text.find('T');
  // The ISO text loses its T and Z and gains " UTC": "2019-01-01 09:59:44 UTC".
  if (t != std::string::npos) text[t] = ' ';
  if (!text.empty() && text.back() == 'Z') text.pop_back();
  return text + " UTC";
}

}  // namespace krvl2::report
