// The escapes that keep texts from driving or deceiving the terminal: the
// text and the JSON lines escape the same characters of a network text, and
// file names and arguments in messages are escaped the same way.
#include <gtest/gtest.h>

#include "render/text_format.h"
#include "render/json_format.h"
#include "utf16_bytes.h"

namespace kesto {
namespace {

std::string Text(char16_t unit) {
  TextBuffer out;
  AppendUtf16(out, Utf16Bytes({unit}));
  return fmt::to_string(out);
}

std::string Json(char16_t unit) {
  TextBuffer out;
  AppendJsonUtf16(out, Utf16Bytes({unit}));
  return fmt::to_string(out);
}

std::string Plain(char32_t cp) {
  TextBuffer out;
  AppendUtf8(out, cp);
  return fmt::to_string(out);
}

TEST(Escapes, TextAndJsonEscapeTheSameCharacters) {
  int escaped = 0;
  for (char32_t cp = 1; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // surrogates: U+FFFD in both
    if (cp == '"' || cp == '\\') continue;       // JSON's own
    const auto unit = static_cast<char16_t>(cp);
    const bool in_text = Text(unit) != Plain(cp);
    const bool in_json = Json(unit) != "\"" + Plain(cp) + "\"";
    EXPECT_EQ(in_text, in_json) << std::hex << static_cast<unsigned>(cp);
    escaped += in_text ? 1 : 0;
  }
  // C0 without NUL, DEL, C1; U+061C, U+200B..U+200F, U+2028..U+202E, U+2066..U+2069, U+FEFF.
  EXPECT_EQ(escaped, 31 + 1 + 32 + 1 + 5 + 7 + 4 + 1);
}

TEST(Escapes, CharactersThatReorderOrHideTextInBothForms) {
  struct Case {
    char16_t unit;
    const char* text;
    const char* json;
  };
  const Case cases[] = {
      {0x061C, "\\u{061C}", "\"\\u061c\""},  // the Arabic letter mark
      {0x202E, "\\u{202E}", "\"\\u202e\""},
      {0x2066, "\\u{2066}", "\"\\u2066\""},
      {0x200B, "\\u{200B}", "\"\\u200b\""},
      {0xFEFF, "\\u{FEFF}", "\"\\ufeff\""},
      {0x2028, "\\u{2028}", "\"\\u2028\""},
      {0x061B, "\xD8\x9B", "\"\xD8\x9B\""},  // its neighbours are ordinary text
      {0x061D, "\xD8\x9D", "\"\xD8\x9D\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(c.unit), c.text);
    EXPECT_EQ(Json(c.unit), c.json);
  }
}

TEST(Escapes, BytesMeantAsUtf8AreShownLikeNetworkTexts) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"trace.pcap", "trace.pcap"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\x1B[31mred", "\\x1B[31mred"},           // a terminal escape is defused
      {"a\nb\tc\x7F", "a\\x0Ab\\x09c\\x7F"},
      {"\xC2\x9B" "2J", "\\x9B2J"},              // a C1 control, sent as UTF-8
      {"\xE2\x80\xAE" "gnp.exe", "\\u{202E}gnp.exe"},
      {"\xD8\x9C", "\\u{061C}"},
      {"\xFF\xFE", "\\xFF\\xFE"},                // not UTF-8 at all
      {"\xC0\xAF", "\\xC0\\xAF"},                // an overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},       // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      {"\xE2\x82", "\\xE2\\x82"},                // cut short
      {"\xE2\x82x", "\\xE2\\x82x"},
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const Case& c : cases) {
    TextBuffer out;
    AppendEscapedUtf8(out, c.bytes);
    EXPECT_EQ(fmt::to_string(out), c.shown);
  }
}

}  // namespace
}  // namespace kesto
