#include "render/json_format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "protocol/walk.h"

namespace kesto {

namespace {

// `"key":`, with the comma before it unless `first`. One resize and one
// copy: this runs for every value of every message.
inline TextBuffer& AppendKey(TextBuffer& out, bool& first, std::string_view key) {
  const std::size_t at = out.size();
  const std::size_t comma = first ? 0 : 1;
  first = false;
  out.try_resize(at + comma + key.size() + 3);
  char* p = out.data() + at;
  if (comma != 0) *p++ = ',';
  *p++ = '"';
  std::memcpy(p, key.data(), key.size());
  p += key.size();
  *p++ = '"';
  *p = ':';
  return out;
}

}  // namespace

TextBuffer& JsonMembers::Key(std::string_view key) { return AppendKey(out_, first_, key); }

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendEscapedCodePoint(TextBuffer& out, char32_t cp) {
  switch (cp) {
    case '"': Append(out, "\\\""); return;
    case '\\': Append(out, "\\\\"); return;
    case '\n': Append(out, "\\n"); return;
    case '\r': Append(out, "\\r"); return;
    case '\t': Append(out, "\\t"); return;
    default: break;
  }
  // Control characters (C0, DEL and C1) are escaped, so that a line of JSON
  // shown on a terminal cannot drive it, and so are the characters that
  // reorder or hide the text around them, as the text output escapes them.
  if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || ChangesHowTextShows(cp)) {
    const char escape[] = {'\\', 'u', kHex[(cp >> 12) & 0xF], kHex[(cp >> 8) & 0xF], kHex[(cp >> 4) & 0xF],
                           kHex[cp & 0xF]};
    out.append(escape, escape + sizeof escape);
    return;
  }
  AppendUtf8(out, cp);
}

void AppendName(TextBuffer& out, const Vocabulary& vocabulary, std::int32_t value) {
  JsonMembers m(out);
  out.push_back('{');
  AppendInt(m.Key("value"), value);
  // Names are plain printable text (their tables are checked when they are
  // built): they need no escapes.
  m.Key("name").push_back('"');
  AppendValue(out, vocabulary, value);
  Append(out, "\"}");
}

void AppendFlags(TextBuffer& out, const Vocabulary& vocabulary, std::int32_t value) {
  const auto word = static_cast<std::uint32_t>(value);
  JsonMembers m(out);
  out.push_back('{');
  AppendInt(m.Key("value"), value);
  m.Key("flags").push_back('{');
  JsonMembers flags(out);
  bool numbers = false;
  for (const FlagBit& bit : vocabulary.bits) {
    if (bit.width != 1) {
      numbers = true;
      continue;
    }
    Append(flags.Key(bit.key), bit.Of(word) != 0 ? "true" : "false");
  }
  out.push_back('}');
  if (numbers) {
    // Parts of several bits are small numbers, not flags.
    m.Key("fields").push_back('{');
    JsonMembers parts(out);
    for (const FlagBit& bit : vocabulary.bits)
      if (bit.width != 1) AppendInt(parts.Key(bit.key), bit.Of(word));
    out.push_back('}');
  }
  out.push_back('}');
}

void AppendArgJson(TextBuffer& out, const Reader& reader, const Arg& arg, std::size_t at) {
  switch (arg.type) {
    case FieldType::I32: {
      const std::int32_t value = reader.I32(at);
      if (arg.vocabulary == nullptr) {
        AppendInt(out, value);
        return;
      }
      switch (arg.vocabulary->form) {
        case VocabularyForm::Boolean: Append(out, value != 0 ? "true" : "false"); return;
        case VocabularyForm::Flags: AppendFlags(out, *arg.vocabulary, value); return;
        case VocabularyForm::NumberFallback:
        case VocabularyForm::TextFallback: AppendName(out, *arg.vocabulary, value); return;
      }
      return;
    }
    case FieldType::I16: AppendInt(out, reader.I16(at)); return;
    case FieldType::F32: AppendJsonReal(out, static_cast<double>(reader.F32(at))); return;
    case FieldType::F64: AppendJsonReal(out, reader.F64(at)); return;
    case FieldType::Text16: AppendJsonUtf16(out, reader.Bytes(at, 2u * arg.units)); return;
    case FieldType::Version3:
      fmt::format_to(std::back_inserter(out), "\"{}.{}.{}\"", reader.I32(at), reader.I32(at + 4),
                     reader.I32(at + 8));
      return;
    case FieldType::RecordIndex:
    case FieldType::Reserved: return;
  }
}

void AppendHex(TextBuffer& out, std::span<const std::uint8_t> bytes) {
  out.push_back('"');
  for (const std::uint8_t b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  out.push_back('"');
}

// The JSON members of one message, as the walk meets its fields: the head
// fields become the message's own members (size, data type, command id,
// status), every other field a member of "fields" under its key, records a
// list of objects. Reserved bytes appear only when they are not all zero.
class JsonVisitor : public FieldWalker<JsonVisitor> {
 public:
  JsonVisitor(JsonMembers& members, const Reader& reader)
      : FieldWalker(&reader), members_(members), out_(members.out()), reader_(reader) {}

  void Message(const MessageShape& shape) {
    FieldWalker::Message(shape);
    shape_ = &shape;
    if (!shape.listed) {
      AppendJsonString(members_.Key("event"), shape.data_type == 0 ? "unlisted-command" : "unlisted-data-type");
      AppendInt(members_.Key("data_type"), shape.data_type);
      if (shape.data_type == 0) AppendInt(members_.Key("command_id"), shape.command_id);
      AppendInt(members_.Key("size"), static_cast<std::int64_t>(reader_.size()));
      return;
    }
    AppendJsonString(members_.Key("tag"), shape.tag);
    AppendInt(members_.Key("data_type"), shape.data_type);
    if (shape.data_type == 0) AppendInt(members_.Key("command_id"), shape.command_id);
    AppendJsonString(members_.Key("name"), shape.name);
    AppendInt(members_.Key("size"), static_cast<std::int64_t>(reader_.size()));
    if (shape.status != nullptr && reader_.Has(shape.status->offset, 4))
      AppendName(members_.Key("status"), kResultStatus, reader_.I32(shape.status->offset));
    members_.Key("fields").push_back('{');
    first_[0] = true;
  }

  void Field(const FieldSite& site) {
    const Arg& arg = site.arg;
    if (arg.head != HeadField::None) return;  // the message's own members
    if (arg.type == FieldType::Reserved) {
      const auto bytes = reader_.Bytes(site.at, arg.Bytes());
      if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; })) return;
      AppendHex(Key(arg.key), bytes);
      return;
    }
    AppendArgJson(Key(arg.key), reader_, arg, site.at);
  }

  void BeginRecords(const RecordBlock& block, std::int32_t) { Key(block.key).push_back('['); }
  void BeginRecord(int k, std::size_t) {
    if (k > 0) out_.push_back(',');
    out_.push_back('{');
    first_[++depth_] = true;
  }
  void EndRecord() {
    out_.push_back('}');
    --depth_;
  }
  void EndRecords() { out_.push_back(']'); }

  void End() {
    FieldWalker::End();
    if (!shape_->listed) return;
    out_.push_back('}');
    if (!ends_short()) return;
    AppendJsonString(members_.Key("event"), "truncated");
    AppendInt(members_.Key("needed"), static_cast<std::int64_t>(needed()));
  }

 private:
  // `"key":` in the object being written (fields, or a record).
  TextBuffer& Key(std::string_view key) { return AppendKey(out_, first_[depth_], key); }

  JsonMembers& members_;
  TextBuffer& out_;
  const Reader& reader_;
  const MessageShape* shape_ = nullptr;
  // Whether the objects being written (the fields, and the records nested
  // in them) have no member yet.
  std::array<bool, 8> first_{};
  std::size_t depth_ = 0;
};

}  // namespace

void AppendJsonString(TextBuffer& out, std::string_view text) {
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) continue;
    out.append(text.data() + plain, text.data() + i);
    AppendEscapedCodePoint(out, c);
    plain = i + 1;
  }
  out.append(text.data() + plain, text.data() + text.size());
  out.push_back('"');
}

void AppendJsonUtf16(TextBuffer& out, std::span<const std::uint8_t> units) {
  out.push_back('"');
  const std::size_t count = units.size() / 2;
  auto unit = [&](std::size_t i) -> char16_t {
    return static_cast<char16_t>(units[2 * i] | (units[2 * i + 1] << 8));
  };
  for (std::size_t i = 0; i < count; ++i) {
    const char16_t u = unit(i);
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      AppendEscapedCodePoint(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendEscapedCodePoint(out, 0xFFFD);
    } else {
      AppendEscapedCodePoint(out, u);
    }
  }
  out.push_back('"');
}

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Exactly four digits of `v` (below 10,000).
inline void Write4(char* p, std::uint32_t v) {
  std::memcpy(p, kDigitPairs + (v / 100) * 2, 2);
  std::memcpy(p + 2, kDigitPairs + (v % 100) * 2, 2);
}

// The decimal digits of `v`, ending at `end`; returns where they start.
// Eight at a time in 32-bit arithmetic, cheaper than 64-bit divisions.
inline char* WriteDigitsBefore(char* end, std::uint64_t v) {
  while (v >= 100000000) {
    const std::uint64_t high = v / 100000000;
    const auto low = static_cast<std::uint32_t>(v - high * 100000000);
    end -= 8;
    Write4(end, low / 10000);
    Write4(end + 4, low % 10000);
    v = high;
  }
  auto small = static_cast<std::uint32_t>(v);
  while (small >= 100) {
    end -= 2;
    std::memcpy(end, kDigitPairs + (small % 100) * 2, 2);
    small /= 100;
  }
  if (small >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + small * 2, 2);
  } else {
    *--end = static_cast<char>('0' + small);
  }
  return end;
}

// The decimal digits of `v` from `out` on; returns how many.
inline int WriteDigits(char* out, std::uint64_t v) {
  char digits[20];
  const char* start = WriteDigitsBefore(digits + sizeof digits, v);
  const auto n = static_cast<int>(digits + sizeof digits - start);
  std::memcpy(out, start, static_cast<std::size_t>(n));
  return n;
}

// Room ShortestReal may write into (it copies in fixed-size pieces).
constexpr std::size_t kRealRoom = 64;

// The shortest digits that read back to `value` (finite, not zero) by
// Dragonbox, laid out as std::to_chars lays out its shortest form: plain
// digits when that is no longer than the exponent form ("1e+20", "1.5e-07"),
// which has at least two exponent digits; a real always reads as a real, so
// a whole number in the plain form gets ".0". Same text as std::to_chars and
// ".0", in less than half its time. Writes at most kRealRoom bytes from `p`
// (fewer are kept) and returns the end of the text.
char* ShortestReal(char* p, double value) {
  if (value < 0) {
    *p++ = '-';
    value = -value;
  }
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  // At most 17 digits, and room behind them for the 20-byte copies.
  char room[40];
  const char* digits = WriteDigitsBefore(room + 20, decimal.significand);
  const auto n = static_cast<int>(room + 20 - digits);
  const int e = decimal.exponent;  // value = digits * 10^e
  const int sci_exponent = e + n - 1;
  const int abs_exponent = sci_exponent < 0 ? -sci_exponent : sci_exponent;
  const int exponent_digits = abs_exponent >= 100 ? 3 : 2;
  const int sci_length = n + (n > 1 ? 1 : 0) + 2 + exponent_digits;
  const int fixed_length = e >= 0 ? n + e : n + e > 0 ? n + 1 : 2 - e;
  // Pieces are copied 20 bytes at a time whatever their length: a
  // constant-size copy is two moves, a call to memcpy costs more than that.
  if (fixed_length <= sci_length) {
    if (e > 0) {
      // A whole number in the plain form is written as printf's "%.0f"
      // writes it: every digit of the double's exact value (below 10^23,
      // under 2^77), not the shortest digits followed by zeros.
      std::uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
      const int shift = static_cast<int>(bits >> 52) - 1075;
      if (shift < 0) {
        p += WriteDigits(p, mantissa >> -shift);
      } else if (shift <= 11) {
        p += WriteDigits(p, mantissa << shift);
      } else {
        unsigned __int128 whole = static_cast<unsigned __int128>(mantissa) << shift;
        char exact[24];
        int m = 0;
        for (; whole != 0; whole /= 10) exact[m++] = static_cast<char>('0' + static_cast<int>(whole % 10));
        p = std::reverse_copy(exact, exact + m, p);
      }
    } else if (e == 0) {
      std::memcpy(p, digits, 20);
      p += n;
    } else if (n + e > 0) {
      const int whole = n + e;
      std::memcpy(p, digits, 20);
      p[whole] = '.';
      std::memcpy(p + whole + 1, digits + whole, 20);
      return p + n + 1;
    } else {
      // "0.", the zeros, the digits: at most 24 characters.
      std::memcpy(p, "0.000000000000000000000000", 24);
      std::memcpy(p + 2 - (n + e), digits, 20);
      return p + 2 - e;
    }
    std::memcpy(p, ".0", 2);
    return p + 2;
  }
  p[0] = digits[0];
  if (n > 1) {
    p[1] = '.';
    std::memcpy(p + 2, digits + 1, 20);
    p += n + 1;
  } else {
    p += 1;
  }
  *p++ = 'e';
  *p++ = sci_exponent < 0 ? '-' : '+';
  if (exponent_digits == 3) *p++ = static_cast<char>('0' + abs_exponent / 100);
  std::memcpy(p, kDigitPairs + (abs_exponent % 100) * 2, 2);
  return p + 2;
}

}  // namespace

void AppendJsonReal(TextBuffer& out, double value) {
  if (std::isnan(value)) {
    Append(out, "\"nan\"");
    return;
  }
  if (std::isinf(value)) {
    Append(out, value > 0 ? "\"inf\"" : "\"-inf\"");
    return;
  }
  if (value == 0) {
    // "-0" reads back as the integer 0 in many parsers; "-0.0" keeps the sign.
    Append(out, std::signbit(value) ? "-0.0" : "0.0");
    return;
  }
  // Written in place: the room first, then the size of what was written.
  const std::size_t at = out.size();
  out.try_resize(at + kRealRoom);
  char* end = ShortestReal(out.data() + at, value);
  out.try_resize(static_cast<std::size_t>(end - out.data()));
}

bool AppendMessageJson(JsonMembers& members, const Registry& registry, std::span<const std::uint8_t> message,
                       bool to_server) {
  const Reader reader(message);
  const MessageShape shape = registry.Shape(reader, to_server);
  JsonVisitor json(members, reader);
  Walk(shape, json);
  return json.ends_short();
}

}  // namespace kesto
