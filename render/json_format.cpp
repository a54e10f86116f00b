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

// The shortest digits that read back to `value` (finite, not zero) by
// Dragonbox, laid out as std::to_chars lays out its shortest form: plain
// digits when that is no longer than the exponent form ("1e+20", "1.5e-07"),
// which has at least two exponent digits. Same text as std::to_chars, in
// less than half its time.
char* ShortestReal(char* p, double value) {
  if (value < 0) {
    *p++ = '-';
    value = -value;
  }
  const auto decimal = fmt::detail::dragonbox::to_decimal(value);
  char digits[20];
  int n = 0;
  for (std::uint64_t s = decimal.significand; s != 0; s /= 10) digits[n++] = static_cast<char>('0' + s % 10);
  std::reverse(digits, digits + n);
  const int e = decimal.exponent;  // value = digits * 10^e
  const int sci_exponent = e + n - 1;
  const int abs_exponent = sci_exponent < 0 ? -sci_exponent : sci_exponent;
  const int exponent_digits = abs_exponent >= 100 ? 3 : 2;
  const int sci_length = n + (n > 1 ? 1 : 0) + 2 + exponent_digits;
  const int fixed_length = e >= 0 ? n + e : n + e > 0 ? n + 1 : 2 - e;
  if (fixed_length <= sci_length) {
    if (e > 0) {
      // A whole number in the plain form is written as printf's "%.0f"
      // writes it: every digit of the double's exact value (below 10^23,
      // under 2^77), not the shortest digits followed by zeros.
      std::uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
      const int shift = static_cast<int>(bits >> 52) - 1075;
      unsigned __int128 whole = shift >= 0 ? static_cast<unsigned __int128>(mantissa) << shift : mantissa >> -shift;
      char exact[24];
      int m = 0;
      for (; whole != 0; whole /= 10) exact[m++] = static_cast<char>('0' + static_cast<int>(whole % 10));
      return std::reverse_copy(exact, exact + m, p);
    }
    if (e == 0) return std::copy(digits, digits + n, p);
    if (n + e > 0) {
      p = std::copy(digits, digits + n + e, p);
      *p++ = '.';
      return std::copy(digits + n + e, digits + n, p);
    }
    *p++ = '0';
    *p++ = '.';
    p = std::fill_n(p, -(n + e), '0');
    return std::copy(digits, digits + n, p);
  }
  *p++ = digits[0];
  if (n > 1) {
    *p++ = '.';
    p = std::copy(digits + 1, digits + n, p);
  }
  *p++ = 'e';
  *p++ = sci_exponent < 0 ? '-' : '+';
  if (exponent_digits == 3) *p++ = static_cast<char>('0' + abs_exponent / 100);
  *p++ = static_cast<char>('0' + abs_exponent / 10 % 10);
  *p++ = static_cast<char>('0' + abs_exponent % 10);
  return p;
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
  // The plain form is only chosen when it is no longer than the exponent
  // form: at most a sign, 23 characters and the ".0".
  char digits[40];
  char* end = ShortestReal(digits, value);
  // A real always reads as a real: a database that infers a column's type
  // from its first rows would take "45" for an integer and round the rest.
  if (std::find_if(digits, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  out.append(digits, end);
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
