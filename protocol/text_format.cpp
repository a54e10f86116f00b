#include "protocol/text_format.h"

namespace kesto {
namespace {

// Characters that change how the text around them is shown without being
// seen themselves: zero-width characters and marks (U+200B to U+200F), the
// line and paragraph separators (U+2028, U+2029), the bidirectional
// embeddings and overrides (U+202A to U+202E) and isolates (U+2066 to
// U+2069), and the zero-width no-break space U+FEFF. A name holding them
// could read as another name.
bool Invisible(char32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
         cp == 0xFEFF;
}

void AppendCodePoint(TextBuffer& out, char32_t cp) {
  if ((cp >= 0x01 && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F)) {
    fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned>(cp));
    return;
  }
  if (Invisible(cp)) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:04X}}}", static_cast<unsigned>(cp));
    return;
  }
  char bytes[4];
  int n;
  if (cp < 0x80) {
    bytes[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(bytes, bytes + n);
}

}  // namespace

void AppendUtf16(TextBuffer& out, std::span<const std::uint8_t> units) {
  const std::size_t count = units.size() / 2;
  auto unit = [&](std::size_t i) -> char16_t {
    return static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8));
  };
  for (std::size_t i = 0; i < count; ++i) {
    char16_t u = unit(i);
    if (u == 0) return;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < count) {
        char16_t low = unit(i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendCodePoint(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      AppendCodePoint(out, 0xFFFD);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      AppendCodePoint(out, 0xFFFD);
    } else {
      AppendCodePoint(out, u);
    }
  }
}

}  // namespace kesto
