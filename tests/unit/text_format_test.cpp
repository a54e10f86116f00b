#include "render/text_format.h"

#include <gtest/gtest.h>

#include "utf16_bytes.h"

namespace kesto {
namespace {

std::string Utf16(std::initializer_list<char16_t> units) {
  TextBuffer out;
  AppendUtf16(out, Utf16Bytes(units));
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
      // Characters that change how a text shows without being seen: a name
      // with a right-to-left override would display its end reversed.
      {{u'a', 0x202E, u'b', u'c'}, "a\\u{202E}bc"},
      {{0x202A, 0x202B, 0x202C, 0x202D}, "\\u{202A}\\u{202B}\\u{202C}\\u{202D}"},
      {{0x2066, 0x2067, 0x2068, 0x2069}, "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {{0x200B, 0x200C, 0x200D, 0x200E, 0x200F}, "\\u{200B}\\u{200C}\\u{200D}\\u{200E}\\u{200F}"},
      {{u'x', 0x2028, u'y', 0x2029}, "x\\u{2028}y\\u{2029}"},
      {{0xFEFF, u'P', 0xFEFF, u'1'}, "\\u{FEFF}P\\u{FEFF}1"},
      // Their neighbours are ordinary text.
      {{0x200A, 0x2010, 0x2027, 0x202F, 0x2065, 0x206A, 0xFEFE},
       "\xE2\x80\x8A\xE2\x80\x90\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xEF\xBB\xBE"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16(c.units), c.text);
}

}  // namespace
}  // namespace kesto
