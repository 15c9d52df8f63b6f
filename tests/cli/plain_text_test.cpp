// Lines of printable seven-bit characters go to the terminal as they are,
// without the escaping of control characters; the quick test for them reads
// eight characters at a time and must agree with a plain one on any text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "cli/visible_text.h"

namespace krvl2::cli {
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

}  // namespace
}  // namespace krvl2::cli
