#include "protocol/text_format.h"

#include <gtest/gtest.h>

namespace kesto {
namespace {

std::string Utf16(std::initializer_list<char16_t> units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  TextBuffer out;
  AppendUtf16(out, bytes);
  return fmt::to_string(out);
}

TEST(Utf16Text, IsWrittenAsSafeUtf8) {
  struct Case {
    std::initializer_list<char16_t> units;
    const char* text;
  };
  const Case cases[] = {
      {{u'A', u'b', u'c'}, "Abc"},                                // no terminator: never past the array
      {{u'A', 0, u'B'}, "A"},                                     // up to the first zero unit
      {{0, u'A'}, ""},
      {{u'\u00e9', u'\u20ac'}, "\xC3\xA9\xE2\x82\xAC"},           // é €
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},                     // a surrogate pair
      {{0xD83D, u'x'}, "\xEF\xBF\xBDx"},                          // unpaired high surrogate
      {{0xDE00}, "\xEF\xBF\xBD"},                                 // unpaired low surrogate
      {{u'a', 0xD83D}, "a\xEF\xBF\xBD"},                          // high surrogate at the array's end
      {{0x1B, u'[', u'2', u'J'}, "\\x1B[2J"},                     // a terminal escape is defused
      {{0x01, 0x0A, 0x0D, 0x1F, 0x7F, 0x80, 0x9F, 0xA0}, "\\x01\\x0A\\x0D\\x1F\\x7F\\x80\\x9F\xC2\xA0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16(c.units), c.text);
}

}  // namespace
}  // namespace kesto
