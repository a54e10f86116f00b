#pragma once
// Text building blocks shared by every message rule: a growable buffer and
// the conversions the protocol listing uses ("%f", "%.8f", "%.10f", "%ld",
// "%d"), byte-identical to C's printf, plus the safe rendering of UTF-16
// texts received from the network.
#include <charconv>
#include <cstdint>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "protocol/fields.h"  // the room a number's text takes
#include "protocol/vocabularies.h"

namespace kesto {

// Room for the text of any message of realistic size (a multi-measurement
// result of 100 records is about 9 KB of text) without a heap allocation; a
// larger text grows onto the heap.
inline constexpr std::size_t kTextBufferInline = 16 * 1024;
using TextBuffer = fmt::basic_memory_buffer<char, kTextBufferInline>;

inline void Append(TextBuffer& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

// printf("%.*f", precision, value), including "inf", "-inf", "nan" and "-nan".
// Values below 2^64 in magnitude with a precision up to 19 are formatted
// exactly in integer arithmetic (a double is m * 2^e, so its fraction times
// 10^precision is a 128-bit product whose remainder decides the rounding,
// ties to even as printf does); the rest go through std::to_chars, which
// gives printf's digits too.
void AppendFixed(TextBuffer& out, double value, int precision);

// Writes printf("%.*f", precision, value) at `to` and returns the end; `to`
// must have room for kFixedRoom bytes. The same digits as AppendFixed.
char* WriteFixed(char* to, double value, int precision);

// Writes printf("%ld", value) at `to` and returns the end; `to` must have
// room for kIntRoom bytes.
char* WriteInt(char* to, std::int64_t value);

// printf("%d") / printf("%ld") of a protocol integer.
inline void AppendInt(TextBuffer& out, std::int64_t value) {
  const std::size_t at = out.size();
  out.resize(at + kIntRoom);
  char* end = WriteInt(out.data() + at, value);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

// Appends the text of one value of a vocabulary.
inline void AppendValue(TextBuffer& out, const Vocabulary& vocabulary, std::int32_t value) {
  ValueParts(
      vocabulary, value, [&](std::string_view text) { Append(out, text); },
      [&](std::int64_t number) { AppendInt(out, number); });
}

// Writes a little-endian UTF-16 text as UTF-8, up to its first zero code unit
// and never past the given bytes. Control characters (U+0001..U+001F and
// U+007F..U+009F) become "\xHH", the characters that reorder or hide text
// (ChangesHowTextShows) become "\u{XXXX}", and an unpaired surrogate becomes
// U+FFFD, so a name sent over the network can neither drive the user's
// terminal nor display as something else.
void AppendUtf16(TextBuffer& out, std::span<const std::uint8_t> units);

// The characters that change how the text around them is shown without
// being seen themselves: the Arabic letter mark U+061C, zero-width
// characters and marks (U+200B to U+200F), the line and paragraph separators
// (U+2028, U+2029), the bidirectional embeddings and overrides (U+202A to
// U+202E) and isolates (U+2066 to U+2069), and the zero-width no-break space
// U+FEFF. A name holding them could read as another name; every output
// escapes them.
bool ChangesHowTextShows(char32_t cp);

// Writes bytes meant as UTF-8 (a file name, an argument) escaped as
// AppendUtf16 escapes a text from the network; a byte that is not part of a
// valid UTF-8 sequence (and a zero byte) becomes "\xHH".
void AppendEscapedUtf8(TextBuffer& out, std::string_view bytes);

// One code point as UTF-8, unescaped (the caller has ruled out what must be escaped).
void AppendUtf8(TextBuffer& out, char32_t cp);

// The label of a field line, left-justified in a 26-character column.
inline void AppendLabel(TextBuffer& out, std::string_view label) {
  Append(out, label);
  for (std::size_t n = label.size(); n < 26; ++n) out.push_back(' ');
}

}  // namespace kesto
