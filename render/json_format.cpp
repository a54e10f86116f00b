#include "render/json_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kesto {

TextBuffer& JsonMembers::Key(std::string_view key) {
  // One resize and one copy: this runs for every value of every message.
  const std::size_t at = out_.size();
  const std::size_t comma = first_ ? 0 : 1;
  first_ = false;
  out_.try_resize(at + comma + key.size() + 3);
  char* p = out_.data() + at;
  if (comma != 0) *p++ = ',';
  *p++ = '"';
  std::memcpy(p, key.data(), key.size());
  p += key.size();
  *p++ = '"';
  *p = ':';
  return out_;
}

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

bool IsHeadKey(std::string_view key) {
  return key == "Size" || key == "DataType" || key == "CommandId" || key == "Status";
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

// What a walk over a message's fields found past its end.
struct Walk {
  const Reader& reader;
  bool truncated = false;
  std::size_t needed = 0;

  bool Inside(std::size_t at, std::size_t bytes) {
    if (reader.Has(at, bytes)) return true;
    truncated = true;
    needed = std::max(needed, at + bytes);
    return false;
  }
};

// The fields of `rows` that lie inside the message; the keys of a head are
// left to the message's own members.
void AppendRowFields(JsonMembers& members, Walk& walk, std::span<const Row> rows, std::size_t base,
                     bool head = false) {
  for (const Row& row : rows)
    for (const Arg& arg : row.Args()) {
      if (!arg.IsField() || arg.type == FieldType::Reserved || (head && IsHeadKey(arg.key))) continue;
      if (!walk.Inside(base + arg.offset, arg.Bytes())) continue;
      AppendArgJson(members.Key(arg.key), walk.reader, arg, base + arg.offset);
    }
}

void AppendRecords(JsonMembers& members, Walk& walk, const RecordBlock& block, std::size_t base) {
  TextBuffer& out = members.Key(block.key);
  out.push_back('[');
  const std::size_t count_at = base + block.count_offset;
  const std::int32_t count = walk.reader.Has(count_at, 4) ? walk.reader.I32(count_at) : 0;
  const std::size_t first = base + block.start;
  for (std::int32_t k = 0; k < count; ++k) {
    const std::size_t at = first + static_cast<std::size_t>(k) * block.size;
    if (!walk.Inside(at, block.size)) {
      walk.needed = std::max(walk.needed, first + static_cast<std::size_t>(count) * block.size);
      break;
    }
    if (k > 0) out.push_back(',');
    out.push_back('{');
    JsonMembers record(out);
    AppendRowFields(record, walk, block.rows, at);
    if (block.entries != nullptr) AppendRecords(record, walk, *block.entries, at);
    out.push_back('}');
  }
  out.push_back(']');
}

void AppendStatus(JsonMembers& members, Walk& walk, std::span<const Row> head) {
  for (const Row& row : head)
    for (const Arg& arg : row.Args())
      if (arg.key == "Status" && arg.IsField() && walk.Inside(arg.offset, arg.Bytes()))
        AppendName(members.Key("status"), kResultStatus, walk.reader.I32(arg.offset));
}

bool AppendTruncated(JsonMembers& members, const Walk& walk, std::size_t layout) {
  if (!walk.truncated) return false;
  AppendJsonString(members.Key("event"), "truncated");
  AppendInt(members.Key("needed"), static_cast<std::int64_t>(std::max(walk.needed, layout)));
  return true;
}

bool AppendCommand(JsonMembers& members, const Reader& reader, const CommandRule& rule, bool to_server) {
  const bool command = to_server || rule.form == CommandForm::CommandAlways;
  const CommandSide& side = command ? rule.command : rule.answer;
  const std::span<const Row> head = command ? std::span<const Row>(kCommandHead) : AnswerHead(side.status);
  const std::size_t base = command ? kCommandPayload : kAnswerPayload;
  const bool internal = rule.id >= 1000;
  AppendJsonString(members.Key("tag"), command ? (internal ? "PC" : "C") : (internal ? "PA" : "A"));
  AppendInt(members.Key("data_type"), 0);
  AppendInt(members.Key("command_id"), rule.id);
  AppendJsonString(members.Key("name"), rule.name);
  AppendInt(members.Key("size"), static_cast<std::int64_t>(reader.size()));
  Walk walk{reader};
  AppendStatus(members, walk, head);
  TextBuffer& out = members.Key("fields");
  out.push_back('{');
  JsonMembers fields(out);
  AppendRowFields(fields, walk, side.rows, base);
  out.push_back('}');
  return AppendTruncated(members, walk,
                         std::max({RowsEnd(head), RowsEnd(side.rows, base), static_cast<std::size_t>(side.layout_size)}));
}

bool AppendResult(JsonMembers& members, const Reader& reader, const ResultRule& rule) {
  AppendJsonString(members.Key("tag"), rule.tag);
  AppendInt(members.Key("data_type"), rule.data_type);
  AppendJsonString(members.Key("name"), rule.name);
  AppendInt(members.Key("size"), static_cast<std::int64_t>(reader.size()));
  Walk walk{reader};
  AppendStatus(members, walk, rule.head);
  TextBuffer& out = members.Key("fields");
  out.push_back('{');
  JsonMembers fields(out);
  AppendRowFields(fields, walk, std::span<const Row>(&rule.header, 1), 0);
  AppendRowFields(fields, walk, rule.head, 0, true);
  AppendRowFields(fields, walk, rule.rows, 0);
  if (rule.records != nullptr) AppendRecords(fields, walk, *rule.records, 0);
  out.push_back('}');
  std::size_t layout = std::max({RowsEnd(rule.head), RowsEnd(rule.rows), static_cast<std::size_t>(rule.layout_size)});
  if (rule.records != nullptr) layout = std::max<std::size_t>(layout, rule.records->start);
  return AppendTruncated(members, walk, layout);
}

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

void AppendJsonReal(TextBuffer& out, double value) {
  if (std::isnan(value)) {
    Append(out, "\"nan\"");
    return;
  }
  if (std::isinf(value)) {
    Append(out, value > 0 ? "\"inf\"" : "\"-inf\"");
    return;
  }
  if (value == 0 && std::signbit(value)) {
    // "-0" reads back as the integer 0 in many parsers; "-0.0" keeps the sign.
    Append(out, "-0.0");
    return;
  }
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

bool AppendMessageJson(JsonMembers& members, const PacketDecoder& decoder, std::span<const std::uint8_t> message,
                       bool to_server) {
  const Reader reader(message);
  const std::int32_t data_type = reader.I32(Registry::kDataTypeOffset);
  if (data_type == 0) {
    const std::int32_t id = reader.I32(Registry::kCommandIdOffset);
    if (const CommandRule* rule = decoder.FindCommand(id)) {
      return AppendCommand(members, reader, *rule, to_server);
    }
    AppendJsonString(members.Key("event"), "unlisted-command");
    AppendInt(members.Key("data_type"), 0);
    AppendInt(members.Key("command_id"), id);
  } else if (const ResultRule* rule = decoder.FindResult(data_type)) {
    return AppendResult(members, reader, *rule);
  } else {
    AppendJsonString(members.Key("event"), "unlisted-data-type");
    AppendInt(members.Key("data_type"), data_type);
  }
  AppendInt(members.Key("size"), static_cast<std::int64_t>(reader.size()));
  return false;
}

bool ShorterThanLayout(const PacketDecoder& decoder, std::span<const std::uint8_t> message, bool to_server) {
  TextBuffer scratch;
  JsonMembers members(scratch);
  return AppendMessageJson(members, decoder, message, to_server);
}

}  // namespace kesto
