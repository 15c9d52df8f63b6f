// SPDX-License-Identifier: GPL-3.0-or-later
// Lines of printable seven-bit characters go to the terminal as they are,
// without the escaping of control characters; the quick test for them reads
// eight characters at a time and must agree with a plain one on any text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "formats/visible_text.h"
#include "text/utf8.h"

namespace krvl2::formats {
namespace {

bool plainByDefinition(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte <= 0x7E;
  });
}

TEST(PlainText, AgreesWithItsDefinitionAndNeedsNoEscape) {
  std::mt19937 random(20);
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 40, 'a');
    for (char& c : text) c = static_cast<char>(0x20 + random() % 0x5F);
    // Now and then one byte of any value, anywhere.
    if (!text.empty() && random() % 2 == 0) text[random() % text.size()] = static_cast<char>(random() % 256);
    ASSERT_EQ(isPlainText(text), plainByDefinition(text)) << round;
    if (isPlainText(text)) {
      EXPECT_EQ(visibleText(text), text);
    }
  }
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text = "eight ch" + std::string(1, static_cast<char>(byte)) + "rs";
    EXPECT_EQ(isPlainText(text), plainByDefinition(text)) << byte;
    EXPECT_EQ(isPlainText(text.substr(8)), plainByDefinition(text.substr(8))) << byte;
  }
}

// A character of several bytes reaches the terminal only when it is well
// formed and no C1 control; anything else is shown byte by byte.
TEST(VisibleText, PassesOnWellFormedCharactersOnly) {
  struct Case {
    std::string text;
    std::size_t length;  // of the sequence at its start, 0 for none
    std::string shown;
  };
  const Case cases[] = {
      {"\xC2\xA0", 2, "\xC2\xA0"},                     // the first after the C1 controls
      {"\xC2\x85", 2, "\\x85"},                        // a C1 control, U+0085
      {"\xC2\x9F", 2, "\\x9F"},                        // the last of them
      {"\xDF\xBF", 2, "\xDF\xBF"},                     // the last of two bytes
      {"\xE0\xA0\x80", 3, "\xE0\xA0\x80"},             // the first of three
      {"\xE0\x9F\xBF", 0, "\xE0\\x9F\xBF"},            // overlong
      {"\xC1\xBF", 0, "\xC1\xBF"},                     // overlong lead
      {"\xED\x9F\xBF", 3, "\xED\x9F\xBF"},             // before the surrogates
      {"\xED\xA0\x80", 0, "\xED\xA0\\x80"},            // a surrogate
      {"\xEF\xBF\xBD", 3, "\xEF\xBF\xBD"},             // U+FFFD
      {"\xF0\x90\x80\x80", 4, "\xF0\x90\x80\x80"},     // the first of four
      {"\xF4\x8F\xBF\xBF", 4, "\xF4\x8F\xBF\xBF"},     // U+10FFFF
      {"\xF4\x90\x80\x80", 0, "\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xF0\x8F\xBF\xBF", 0, "\xF0\\x8F\xBF\xBF"},    // overlong
      {"\xE2\x82", 0, "\xE2\\x82"},                    // cut short
      {"\xE2\x28\xA1", 0, "\xE2(\xA1"},                // not followed by a continuation
      {"\x80", 0, "\\x80"},                            // a stray continuation
      {"a", 0, "a"},                                   // one byte is no sequence
  };
  for (const Case& c : cases) {
    char32_t code = 0;
    EXPECT_EQ(utf8SequenceLength(c.text, code), c.length) << c.shown;
    EXPECT_EQ(visibleText(c.text), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace krvl2::formats
