#include "render/wireshark_dissector.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "render/packet_decoder.h"
#include "protocol/registry.h"

namespace kesto {
namespace {

using Out = std::back_insert_iterator<std::string>;

// A Lua string literal: printable ASCII as it is, everything else as a
// decimal escape, so any text of the tables reads back unchanged.
std::string LuaString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\')
      (quoted += '\\') += c;
    else if (byte >= 0x20 && byte < 0x7f)
      quoted += c;
    else
      quoted += fmt::format("\\{:03d}", byte);
  }
  return quoted += '"';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

// The head keys every message shares; they become the protocol-wide fields
// kesto.size, kesto.type, kesto.command and kesto.status.
bool IsHeadKey(std::string_view key) {
  return key == "Size" || key == "DataType" || key == "CommandId" || key == "Status";
}

// Writes the Lua tables: value tables (vt[n]), fields (hf[n]) and the
// message descriptions that point at them. A field is declared once per
// message and key; both sides of a command use the same declaration.
class Generator {
 public:
  explicit Generator(std::string& lua) : lua_(lua), out_(lua) {}

  // vt[n] for one vocabulary object, written the first time it is used.
  int ValueTable(const Vocabulary& vocabulary) {
    if (auto it = vocabularies_.find(&vocabulary); it != vocabularies_.end()) return it->second;
    std::vector<std::pair<std::int32_t, std::string_view>> names;
    for (const Name& name : vocabulary.values) names.emplace_back(name.value, name.text);
    const int n = static_cast<int>(vocabularies_.size()) + 1;
    vocabularies_.emplace(&vocabulary, n);
    WriteValueTable(fmt::format("vt[{}]", n), vocabulary.name, vocabulary.fallback,
                    vocabulary.form == VocabularyForm::NumberFallback, names);
    return n;
  }

  void WriteValueTable(std::string_view lua_name, std::string_view name, std::string_view fallback, bool number,
                       const std::vector<std::pair<std::int32_t, std::string_view>>& names) {
    fmt::format_to(out_, "{} = {{ -- {}\n  fallback = {}, number = {},\n  names = {{\n", lua_name, name,
                   LuaString(fallback), number ? "true" : "false");
    for (const auto& [value, text] : names) fmt::format_to(out_, "    [{}] = {},\n", value, LuaString(text));
    lua_ += "  },\n}\n";
  }

  // hf[n] for a field declaration; the same declaration gives the same n.
  std::string Field(const std::string& declaration) {
    auto [it, added] = fields_.emplace(declaration, static_cast<int>(fields_.size()) + 1);
    if (added) {
      // The abbreviation is the first argument: one declaration per abbreviation.
      const std::string abbrev = declaration.substr(0, declaration.find(','));
      if (!abbreviations_.emplace(abbrev, declaration).second)
        throw std::logic_error("two declarations of one field: " + declaration + " and " + abbreviations_[abbrev]);
      fmt::format_to(out_, "hf[{}] = {}\n", it->second, declaration);
    }
    return fmt::format("hf[{}]", it->second);
  }

  // The description of one value, `{ at = .., len = .., kind = .., f = .. }`,
  // declaring its field (under `prefix`, such as "kesto.GetUnits").
  std::string Value(const std::string& prefix, const Arg& arg, std::size_t base) {
    const std::string abbrev = prefix + "." + std::string(arg.key);
    const std::string quoted = LuaString(abbrev);
    const std::string label = LuaString(arg.key);
    const std::size_t at = base + arg.offset;
    std::string kind;
    std::string declaration;
    std::string extra;
    switch (arg.type) {
      case FieldType::I32:
        if (arg.vocabulary == nullptr) {
          kind = "int";
          declaration = fmt::format("ProtoField.int32({}, {}, base.DEC)", quoted, label);
          break;
        }
        switch (arg.vocabulary->form) {
          case VocabularyForm::Boolean: {
            // Zero is the table's one name; every other value the fallback.
            kind = "bool";
            declaration = fmt::format("ProtoField.bool({}, {}, base.NONE, {{ {}, {} }})", quoted, label,
                                      LuaString(arg.vocabulary->fallback),
                                      LuaString(FindName(arg.vocabulary->values, 0)));
            break;
          }
          case VocabularyForm::Flags: {
            kind = "flags";
            declaration = fmt::format("ProtoField.uint32({}, {}, base.HEX)", quoted, label);
            extra = ", bits = {";
            for (const FlagBit& bit : arg.vocabulary->bits) {
              const std::uint32_t mask = ((bit.width == 32 ? 0u : (1u << bit.width)) - 1u) << bit.shift;
              const std::string bit_abbrev = LuaString(abbrev + "." + std::string(bit.key));
              std::string bit_declaration;
              if (bit.width == 1) {
                std::string_view set = Trimmed(bit.set);
                std::string_view clear = Trimmed(bit.clear);
                bit_declaration = fmt::format("ProtoField.bool({}, {}, 32, {{ {}, {} }}, 0x{:08x})", bit_abbrev,
                                              LuaString(bit.key), LuaString(set.empty() ? "Set" : set),
                                              LuaString(clear.empty() ? "Not set" : clear), mask);
              } else {
                bit_declaration = fmt::format("ProtoField.uint32({}, {}, base.DEC, nil, 0x{:08x})", bit_abbrev,
                                              LuaString(bit.key), mask);
              }
              extra += ' ' + Field(bit_declaration) + ',';
            }
            extra += " }";
            break;
          }
          case VocabularyForm::NumberFallback:
          case VocabularyForm::TextFallback: {
            const int vt = ValueTable(*arg.vocabulary);
            kind = "named";
            declaration = fmt::format("ProtoField.int32({}, {}, base.DEC, vt[{}].names)", quoted, label, vt);
            extra = fmt::format(", vt = vt[{}]", vt);
            break;
          }
        }
        break;
      case FieldType::I16:
        kind = "int16";
        declaration = fmt::format("ProtoField.int16({}, {}, base.DEC)", quoted, label);
        break;
      // A single is shown as the double it widens to, every digit of it.
      case FieldType::F32:
        kind = "float";
        declaration = fmt::format("ProtoField.double({}, {})", quoted, label);
        break;
      case FieldType::F64:
        kind = "double";
        declaration = fmt::format("ProtoField.double({}, {})", quoted, label);
        break;
      case FieldType::Text16:
        kind = "text";
        declaration = fmt::format("ProtoField.string({}, {})", quoted, label);
        break;
      case FieldType::Version3:
        kind = "version";
        declaration = fmt::format("ProtoField.string({}, {})", quoted, label);
        break;
      case FieldType::RecordIndex:
      case FieldType::Reserved: throw std::logic_error("not a value field");
    }
    const std::string field = Field(declaration);
    return fmt::format("{{ at = {}, len = {}, kind = \"{}\", f = {}, label = {}{} }}", at, arg.Bytes(), kind, field,
                       label, extra);
  }

  // The descriptions of the fields of `rows`; the head keys other than the
  // Status are shown by the head itself.
  void Rows(std::vector<std::string>& values, const std::string& prefix, std::span<const Row> rows,
            std::size_t base) {
    for (const Row& row : rows)
      for (const Arg& arg : row.Args()) {
        if (!arg.IsField() || arg.type == FieldType::Reserved) continue;
        if (arg.key == "Status") {
          values.push_back(fmt::format("{{ at = {}, len = 4, kind = \"named\", f = hf.status, label = \"Status\", "
                                       "vt = vt.result_status }}",
                                       base + arg.offset));
          continue;
        }
        if (IsHeadKey(arg.key)) continue;
        values.push_back(Value(prefix, arg, base));
      }
  }

  std::string Records(const std::string& prefix, const RecordBlock& block, const std::string& indent) {
    const std::string abbrev = prefix + "." + std::string(block.key);
    const std::string field = Field(fmt::format("ProtoField.none({}, {})", LuaString(abbrev), LuaString(block.key)));
    std::vector<std::string> values;
    Rows(values, abbrev, block.rows, 0);
    std::string lua = fmt::format("{{ records = {}, key = {}, count = {}, start = {}, stride = {}, fields = {}", field,
                                  LuaString(block.key), block.count_offset, block.start, block.size,
                                  List(values, indent + "  "));
    if (block.entries != nullptr) lua += ", entries = " + Records(abbrev, *block.entries, indent + "  ");
    return lua + " }";
  }

  static std::string List(const std::vector<std::string>& values, std::string_view indent) {
    if (values.empty()) return "{}";
    std::string lua = "{\n";
    for (const std::string& v : values) fmt::format_to(std::back_inserter(lua), "{}  {},\n", indent, v);
    return lua + std::string(indent) + "}";
  }

 private:
  std::string& lua_;
  Out out_;
  std::map<const Vocabulary*, int> vocabularies_;
  std::map<std::string, int> fields_;
  std::map<std::string, std::string> abbreviations_;
};

std::string CommandSideLua(Generator& g, const CommandRule& rule, bool command) {
  const CommandSide& side = command ? rule.command : rule.answer;
  const std::span<const Row> head = command ? std::span<const Row>(kCommandHead) : AnswerHead(side.status);
  const std::size_t base = command ? kCommandPayload : kAnswerPayload;
  const bool internal = rule.id >= 1000;
  const std::string prefix = "kesto." + std::string(rule.name);
  std::vector<std::string> values;
  g.Rows(values, prefix, head, 0);
  g.Rows(values, prefix, side.rows, base);
  const std::size_t layout = std::max({RowsEnd(head), RowsEnd(side.rows, base), std::size_t{side.layout_size}});
  return fmt::format("{{ name = {}, tag = \"{}\", needs = {}, fields = {} }}", LuaString(rule.name),
                     command ? (internal ? "PC" : "C") : (internal ? "PA" : "A"), layout,
                     Generator::List(values, "    "));
}

std::string ResultLua(Generator& g, const ResultRule& rule) {
  const std::string prefix = "kesto." + std::string(rule.name);
  std::vector<std::string> values;
  g.Rows(values, prefix, rule.head, 0);
  g.Rows(values, prefix, std::span<const Row>(&rule.header, 1), 0);
  g.Rows(values, prefix, rule.rows, 0);
  if (rule.records != nullptr) values.push_back(g.Records(prefix, *rule.records, "    "));
  std::size_t layout = std::max({RowsEnd(rule.head), RowsEnd(rule.rows), std::size_t{rule.layout_size}});
  if (rule.records != nullptr) layout = std::max<std::size_t>(layout, rule.records->start);
  return fmt::format("{{ name = {}, tag = {}, needs = {}, fields = {} }}", LuaString(rule.name), LuaString(rule.tag),
                     layout, Generator::List(values, "    "));
}

constexpr std::string_view kPreamble = R"lua(-- Kesto laser-tracker protocol: a Wireshark dissector for TCP ports 700 and 800.
-- Written by {program} --wireshark-dissector from the program's message tables;
-- write it anew rather than editing it.
--
-- Personal use: copy it into ~/.local/lib/wireshark/plugins/ and restart Wireshark.
-- Display filters: kesto.size, kesto.type, kesto.command, kesto.name, kesto.status,
-- and every field of every message as kesto.<MessageName>.<Key>, for example
-- kesto.GetUnits.LengthUnit; records as kesto.<MessageName>.<RecordKey>.<Key>.

local kesto = Proto("kesto", "Kesto laser-tracker protocol")

-- Message sizes a framer accepts; the size field counts the whole message.
local MIN_SIZE = {min_size}
local MAX_SIZE = {max_size}
-- The tracker server's ports: a message travelling to one of them is a command.
local SERVER_PORTS = {{ [{port_a}] = true, [{port_b}] = true }}

-- Value tables: value -> text, and the text of a value outside the table
-- (the fallback, followed by the value when `number` is set).
local vt = {{}}
-- The fields: the head's, then those of every message.
local hf = {{}}
)lua";

constexpr std::string_view kHeadFields = R"lua(
hf.size = ProtoField.uint32("kesto.size", "Size", base.DEC)
hf.type = ProtoField.int32("kesto.type", "DataType", base.DEC, vt.data_type.names)
hf.command = ProtoField.int32("kesto.command", "CommandId", base.DEC, vt.command.names)
hf.name = ProtoField.string("kesto.name", "Name")
hf.status = ProtoField.int32("kesto.status", "Status", base.DEC, vt.result_status.names)
)lua";

// The engine: framing, the head, and the walk over the message tables above.
constexpr std::string_view kEngine = R"lua(

local all_fields = {}
for _, field in pairs(hf) do all_fields[#all_fields + 1] = field end
kesto.fields = all_fields

local ef = {
  bad_size = ProtoExpert.new("kesto.bad_size", "Message size outside the accepted range",
                             expert.group.MALFORMED, expert.severity.ERROR),
  truncated = ProtoExpert.new("kesto.truncated", "Message truncated",
                              expert.group.MALFORMED, expert.severity.ERROR),
  unlisted = ProtoExpert.new("kesto.unlisted", "Unlisted data type or command id",
                             expert.group.UNDECODED, expert.severity.WARN),
}
kesto.experts = { ef.bad_size, ef.truncated, ef.unlisted }

local function fallback_text(table, value)
  if table.number then return table.fallback .. value end
  return table.fallback
end

-- Adds an i32 shown through a value table; a value outside the table shows
-- the table's own fallback text, as the analyzer prints it.
local function add_named(tree, field, label, range, table)
  local value = range:le_int()
  local item = tree:add_le(field, range)
  if table.names[value] == nil then
    item:set_text(label .. ": " .. fallback_text(table, value) .. " (" .. value .. ")")
  end
  return value
end

local function utf8_char(cp)
  if cp < 0x80 then return string.char(cp) end
  if cp < 0x800 then return string.char(0xC0 + math.floor(cp / 0x40), 0x80 + cp % 0x40) end
  if cp < 0x10000 then
    return string.char(0xE0 + math.floor(cp / 0x1000), 0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
  end
  return string.char(0xF0 + math.floor(cp / 0x40000), 0x80 + math.floor(cp / 0x1000) % 0x40,
                     0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
end

-- A UTF-16 text as the analyzer reads it: up to its first zero unit, never
-- past its array, an unpaired surrogate as U+FFFD.
local function utf16_text(range)
  local bytes = range:raw()
  local units = {}
  for i = 1, #bytes - 1, 2 do
    local unit = bytes:byte(i) + 0x100 * bytes:byte(i + 1)
    if unit == 0 then break end
    units[#units + 1] = unit
  end
  local text = {}
  local i = 1
  while i <= #units do
    local unit, next_unit = units[i], units[i + 1]
    if unit >= 0xD800 and unit <= 0xDBFF and next_unit and next_unit >= 0xDC00 and next_unit <= 0xDFFF then
      text[#text + 1] = utf8_char(0x10000 + (unit - 0xD800) * 0x400 + (next_unit - 0xDC00))
      i = i + 2
    else
      if unit >= 0xD800 and unit <= 0xDFFF then unit = 0xFFFD end
      text[#text + 1] = utf8_char(unit)
      i = i + 1
    end
  end
  return table.concat(text)
end

local function add_value(tree, range, d)
  local kind = d.kind
  if kind == "named" then
    add_named(tree, d.f, d.label, range, d.vt)
  elseif kind == "flags" then
    local word = tree:add_le(d.f, range)
    for _, bit in ipairs(d.bits) do word:add_le(bit, range) end
  elseif kind == "float" then
    tree:add(d.f, range, range:le_float())
  elseif kind == "text" then
    tree:add(d.f, range, utf16_text(range))
  elseif kind == "version" then
    tree:add(d.f, range, string.format("%d.%d.%d", range(0, 4):le_int(), range(4, 4):le_int(), range(8, 4):le_int()))
  else
    tree:add_le(d.f, range)
  end
end

-- What a walk over a message's fields found past its end.
local function outside(walk, at, len)
  walk.truncated = true
  if at + len > walk.needed then walk.needed = at + len end
end

local add_fields

-- Records counted by an i32: record k at start + k * stride, shown while it
-- lies wholly inside the message.
local function add_records(tree, tvb, size, base, block, walk)
  local count_at = base + block.count
  local count = 0
  if count_at + 4 <= size then count = tvb(count_at, 4):le_int() end
  local first = base + block.start
  for k = 0, count - 1 do
    local at = first + k * block.stride
    if at + block.stride > size then
      outside(walk, at, block.stride)
      outside(walk, first, count * block.stride)
      break
    end
    local record = tree:add(block.records, tvb(at, block.stride))
    record:set_text(block.key .. " [" .. k .. "]")
    add_fields(record, tvb, size, at, block.fields, walk)
    if block.entries then add_records(record, tvb, size, at, block.entries, walk) end
  end
end

add_fields = function(tree, tvb, size, base, fields, walk)
  for _, d in ipairs(fields) do
    if d.records then
      add_records(tree, tvb, size, base, d, walk)
    else
      local at = base + d.at
      if at + d.len > size then
        outside(walk, at, d.len)
      else
        add_value(tree, tvb(at, d.len), d)
      end
    end
  end
end

-- Summaries of the messages of the frame being dissected, for the Info column.
local frame_summaries = {}

local function summarise(pinfo, text)
  frame_summaries[#frame_summaries + 1] = text
  pinfo.cols.info:set(table.concat(frame_summaries, ", "))
end

-- One whole message (or, after a size outside the range, the rest of the data).
local function dissect_message(tvb, pinfo, tree)
  local length = tvb:len()
  local root = tree:add(kesto, tvb())
  local size = tvb(0, 4):le_uint()
  root:add_le(hf.size, tvb(0, 4))
  if size < MIN_SIZE or size > MAX_SIZE then
    root:add_proto_expert_info(ef.bad_size, string.format(
      "Message size %d outside %d..%d: the remaining %d bytes are not decoded", size, MIN_SIZE, MAX_SIZE, length))
    root:append_text(", bad message size")
    summarise(pinfo, "Bad message size " .. size)
    return length
  end
  local data_type = add_named(root, hf.type, "DataType", tvb(4, 4), vt.data_type)
  local side
  if data_type == 0 then
    local id = add_named(root, hf.command, "CommandId", tvb(8, 4), vt.command)
    local rule = commands[id]
    if rule == nil then
      root:add_proto_expert_info(ef.unlisted, "Unlisted command id " .. id)
      summarise(pinfo, "Unlisted command id " .. id)
      return size
    end
    side = rule.command
    if not (SERVER_PORTS[pinfo.dst_port] or rule.command_always) then side = rule.answer end
  else
    side = results[data_type]
    if side == nil then
      root:add_proto_expert_info(ef.unlisted, "Unlisted data type " .. data_type)
      summarise(pinfo, "Unlisted data type " .. data_type)
      return size
    end
  end
  root:add(hf.name, side.name):set_generated()
  local summary = "[" .. side.tag .. "] " .. side.name
  root:append_text(", " .. summary)
  summarise(pinfo, summary)
  local walk = { truncated = false, needed = 0 }
  add_fields(root, tvb, size, 0, side.fields, walk)
  if walk.truncated then
    root:add_proto_expert_info(ef.truncated, string.format("Message truncated: %d bytes, %d needed", size,
                                                           math.max(walk.needed, side.needs)))
  end
  return size
end

-- The length of the message at `offset`; a size outside the range gives the
-- rest of the data, which dissect_message then reports and skips.
local function message_length(tvb, pinfo, offset)
  local size = tvb(offset, 4):le_uint()
  if size < MIN_SIZE or size > MAX_SIZE then return tvb:len() - offset end
  return size
end

function kesto.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "KESTO"
  frame_summaries = {}
  return dissect_tcp_pdus(tvb, tree, MIN_SIZE, message_length, dissect_message, true)
end

local tcp_port = DissectorTable.get("tcp.port")
for port in pairs(SERVER_PORTS) do tcp_port:add(port, kesto) end
)lua";

}  // namespace

std::string WiresharkDissector(std::string_view version) {
  std::string lua;
  Out out(lua);
  fmt::format_to(out, fmt::runtime(kPreamble), fmt::arg("program", fmt::format("kesto-analyzer {}", version)),
                 fmt::arg("min_size", Framing::kMinSize), fmt::arg("max_size", Framing::kMaxSize),
                 fmt::arg("port_a", kServerPort), fmt::arg("port_b", kSecondServerPort));

  const auto commands = Registry::Get().commands();
  const auto results = Registry::Get().results();
  Generator g(lua);

  lua += "\n-- The head's value tables.\n";
  std::vector<std::pair<std::int32_t, std::string_view>> names{{0, "Command/Answer"}};
  for (const ResultRule* rule : results) names.emplace_back(rule->data_type, rule->name);
  g.WriteValueTable("vt.data_type", "DataType", "Unknown ", true, names);
  names.clear();
  for (const CommandRule* rule : commands) names.emplace_back(rule->id, rule->name);
  g.WriteValueTable("vt.command", "CommandId", "Unknown ", true, names);
  names.clear();
  for (const Name& name : kResultStatus.values) names.emplace_back(name.value, name.text);
  g.WriteValueTable("vt.result_status", kResultStatus.name, kResultStatus.fallback, true, names);
  lua += kHeadFields;

  // The messages' fields and value tables are declared as the messages that
  // use them are written; the messages themselves come after.
  lua += "\n-- The fields of every message and the value tables they use.\n";
  std::string messages = "\n-- Commands and answers (data type 0) by command id.\nlocal commands = {}\n";
  Out to_messages(messages);
  for (const CommandRule* rule : commands) {
    fmt::format_to(to_messages, "commands[{}] = {{\n  command = {},\n", rule->id, CommandSideLua(g, *rule, true));
    if (rule->form == CommandForm::CommandAlways)
      messages += "  command_always = true,\n";  // the same form from both sides
    else
      fmt::format_to(to_messages, "  answer = {},\n", CommandSideLua(g, *rule, false));
    messages += "}\n";
  }
  messages += "\n-- Messages the server sends on its own, by data type.\nlocal results = {}\n";
  for (const ResultRule* rule : results)
    fmt::format_to(to_messages, "results[{}] = {}\n", rule->data_type, ResultLua(g, *rule));
  lua += messages;
  lua += kEngine;
  return lua;
}

}  // namespace kesto
