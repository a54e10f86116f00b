/*
 * Builds the Lua source of a Wireshark dissector from the registry's message shapes. For each
 * shape, Walk drives a LuaShape, which turns values and record blocks into Lua table text and has
 * the one shared Generator declare the fields and value tables they use. Those declarations go
 * straight into the output string as a side effect, while the message descriptions come back as
 * return values and are held aside. The order matters because Lua runs the result from top to
 * bottom: value tables, then the fields that name them, then the messages that point at both, then
 * the engine that reads them all.
 */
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

#include "conversation/conversation.h"
#include "render/packet_decoder.h"
#include "render/wireshark_shape.h"
#include "render/wireshark_tables.h"
#include "protocol/recogniser.h"
#include "protocol/registry.h"
#include "protocol/walk.h"

namespace kesto {
namespace {

using Out = std::back_insert_iterator<std::string>;

// A Lua string literal: printable ASCII as it is, everything else as a
// decimal escape, so any text of the tables reads back unchanged.
std::string LuaString(std::string_view text) {
  // Text such as a"b comes out as "a\"b", with the surrounding quotes included, so callers put the
  // result into Lua code as it is.
  std::string quoted = "\"";
  for (const char c : text) {
    // Where char is signed, a byte of 0x80 or more would be negative and fail to give a valid
    // escape. The escape has three digits because Lua reads up to three: a line feed followed by
    // the digit 1 becomes \0101, which reads back as those two characters, whereas \101 would be
    // the letter e.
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

// Writes the Lua tables: value tables (vt[n]), fields (hf[n]) and the
// message descriptions that point at them. A field is declared once per
// message and key; both sides of a command use the same declaration.
class Generator {
 public:
  // Both members append to the caller's string, so plain += and format_to calls may be mixed and
  // land in call order. The string must outlive the generator.
  explicit Generator(std::string& lua) : lua_(lua), out_(lua) {}

  // vt[n] for one vocabulary object, written the first time it is used.
  int ValueTable(const Vocabulary& vocabulary) {
    // Vocabularies are told apart by address, not by content: two equal ones at different
    // addresses get a table each, and the objects have to stay in place while the generator is in
    // use.
    if (auto it = vocabularies_.find(&vocabulary); it != vocabularies_.end()) return it->second;
    std::vector<std::pair<std::int32_t, std::string_view>> names;
    for (const Name& name : vocabulary.values) names.emplace_back(name.value, name.text);
    // Counted before the insertion, so the first vocabulary gets vt[1], in step with Lua's habit
    // of counting from 1.
    const int n = static_cast<int>(vocabularies_.size()) + 1;
    vocabularies_.emplace(&vocabulary, n);
    WriteValueTable(fmt::format("vt[{}]", n), vocabulary.name, vocabulary.fallback,
                    vocabulary.form == VocabularyForm::NumberFallback, names);
    return n;
  }

  // The name goes unescaped into a Lua line comment, so it must not contain a line break; the
  // fallback and the texts are quoted by LuaString.
  void WriteValueTable(std::string_view lua_name, std::string_view name, std::string_view fallback, bool number,
                       const std::vector<std::pair<std::int32_t, std::string_view>>& names) {
    fmt::format_to(out_, "{} = {{ -- {}\n  fallback = {}, number = {},\n  names = {{\n", lua_name, name,
                   LuaString(fallback), number ? "true" : "false");
    for (const auto& [value, text] : names) fmt::format_to(out_, "    [{}] = {},\n", value, LuaString(text));
    // Closes names and then the table. This is no format string, so its braces are single where
    // those above are doubled.
    lua_ += "  },\n}\n";
  }

  // hf[n] for a field declaration; the same declaration gives the same n.
  std::string Field(const std::string& declaration) {
    // The whole declaration text is the key. The size is taken before the insertion, so numbers
    // start at 1; for a known declaration the new number is dropped and the iterator points at the
    // earlier entry.
    auto [it, added] = fields_.emplace(declaration, static_cast<int>(fields_.size()) + 1);
    if (added) {
      // The abbreviation is the first argument: one declaration per abbreviation.
      const std::string abbrev = declaration.substr(0, declaration.find(','));
      if (!abbreviations_.emplace(abbrev, declaration).second)
        throw std::logic_error("two declarations of one field: " + declaration + " and " + abbreviations_[abbrev]);
      fmt::format_to(out_, "hf[{}] = {}\n", it->second, declaration);
    }
    // By now the hf line is in the output, so the reference returned can be used in any text that
    // is written later.
    return fmt::format("hf[{}]", it->second);
  }

  // The description of one value, `{ at = .., len = .., kind = .., f = .. }`,
  // declaring its field (under `prefix`, such as "kesto.GetUnits").
  std::string Value(const std::string& prefix, const Arg& arg, std::size_t at) {
    // The prefix kesto.GetUnits and the key LengthUnit give kesto.GetUnits.LengthUnit, the name
    // used in display filters; the label is the key alone.
    const std::string abbrev = prefix + "." + std::string(arg.key);
    const std::string quoted = LuaString(abbrev);
    const std::string label = LuaString(arg.key);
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
            // ProtoField.bool takes the text for true first and the text for false second, hence
            // the fallback before the name of zero.
            declaration = fmt::format("ProtoField.bool({}, {}, base.NONE, {{ {}, {} }})", quoted, label,
                                      LuaString(arg.vocabulary->fallback),
                                      LuaString(FindName(arg.vocabulary->values, 0)));
            break;
          }
          case VocabularyForm::Flags: {
            // The whole word becomes one hexadecimal field, and each entry of the vocabulary's
            // bits a field of its own below it, named after the word: a bit K of kesto.M.F is
            // kesto.M.F.K.
            kind = "flags";
            declaration = fmt::format("ProtoField.uint32({}, {}, base.HEX)", quoted, label);
            extra = ", bits = {";
            for (const FlagBit& bit : arg.vocabulary->bits) {
              const ShownBit shown = BitOf(bit);
              const std::string bit_abbrev = LuaString(abbrev + "." + std::string(bit.key));
              std::string bit_declaration;
              // A single bit is shown as a boolean; its 32 is the width of the word the mask
              // applies to, not of the bit. A wider group is a number, which Wireshark shifts down
              // by the mask's trailing zeros; the nil there fills the value-string argument so
              // that the mask lands in its own place.
              if (bit.width == 1) {
                bit_declaration = fmt::format("ProtoField.bool({}, {}, 32, {{ {}, {} }}, 0x{:08x})", bit_abbrev,
                                              LuaString(bit.key), LuaString(shown.set), LuaString(shown.clear),
                                              shown.mask);
              } else {
                bit_declaration = fmt::format("ProtoField.uint32({}, {}, base.DEC, nil, 0x{:08x})", bit_abbrev,
                                              LuaString(bit.key), shown.mask);
              }
              // Field writes the bit's hf line at once, so the bits are declared before the word
              // that holds them. The result reads like ", bits = { hf[4], hf[5], }"; Lua accepts
              // the trailing comma.
              extra += ' ' + Field(bit_declaration) + ',';
            }
            extra += " }";
            break;
          }
          case VocabularyForm::NumberFallback:
          case VocabularyForm::TextFallback: {
            // Has to come before the Field call after the switch: the hf line indexes vt[n].names
            // when Lua runs it, and would fail on a vt[n] not yet assigned.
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
        // Singles and doubles declare the same ProtoField type, so kind and len are what tell them
        // apart in the description.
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
      // Bytes the protocol leaves unused, shown as they are.
      case FieldType::Reserved:
        kind = "bytes";
        declaration = fmt::format("ProtoField.bytes({}, {})", quoted, label);
        break;
      case FieldType::RecordIndex: throw std::logic_error("a record index is no field");
    }
    // Declared only after the switch, when any value table or bit fields it depends on are already
    // in the output.
    const std::string field = Field(declaration);
    // A named value might read { at = 12, len = 4, kind = "named", f = hf[3], label =
    // "LengthUnit", vt = vt[1] }. Keep the closing space and brace as the last two characters:
    // LuaShape::FieldValue inserts its marks in front of them. A non-empty extra brings its own
    // leading comma.
    return fmt::format("{{ at = {}, len = {}, kind = \"{}\", f = {}, label = {}{} }}", at, arg.Bytes(), kind, field,
                       label, extra);
  }

  // The indent is that of the closing brace; the items stand two spaces deeper. An empty list
  // stays on one line as {}.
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
  // Declaration text to n of hf[n]. The head's fields are not in here, as kHeadFields writes them
  // under names instead of numbers.
  std::map<std::string, int> fields_;
  std::map<std::string, std::string> abbreviations_;
};

// The Lua description of one message shape: values as tables, records as
// nested lists.
class LuaShape : public ShapeLevels<LuaShape> {
 public:
  // The generator is shared by all shapes, so numbering runs on from message to message and a
  // vocabulary used by several of them is written once.
  LuaShape(Generator& g, const MessageShape& shape) : ShapeLevels(shape), g_(g) {}

  // Points at the head's shared hf.status and vt.result_status instead of declaring a field for
  // the message, so the one filter kesto.status covers the status of every message described this
  // way.
  std::string StatusValue(const Arg&, std::size_t at) {
    return fmt::format("{{ at = {}, len = 4, kind = \"named\", f = hf.status, label = \"Status\", "
                       "vt = vt.result_status }}",
                       at);
  }
  std::string FieldValue(const std::string& prefix, const Arg& arg, std::size_t at, bool event) {
    std::string value = g_.Value(prefix, arg, at);
    // Two characters from the end is just before the closing " }", so label = "X" } becomes label
    // = "X", event = true }. Both marks can be added in turn, since the ending is left intact.
    if (event) value.insert(value.size() - 2, ", event = true");
    // A record's own status: counted for the Info column and the expert item.
    if (arg.record_status) value.insert(value.size() - 2, ", record_status = true");
    return value;
  }
  // Depth 0 indents by two spaces and depth 1 by four, which affects only the layout of the
  // generated text.
  std::string BlockText(const ShapeLevel& level, std::size_t depth) {
    const RecordBlock& block = *level.block;
    const std::string indent(2 * depth + 2, ' ');
    // The record itself carries no value, so its field is of type none and takes the level's
    // prefix as its abbreviation; the fields inside it extend that prefix.
    const std::string field =
        g_.Field(fmt::format("ProtoField.none({}, {})", LuaString(level.prefix), LuaString(block.key)));
    // The count written here is the offset at which the message holds its number of records, not
    // that number; stride is the size of one record.
    std::string lua = fmt::format("{{ records = {}, key = {}, count = {}, start = {}, stride = {}, fields = {}", field,
                                  LuaString(block.key), block.count_offset, block.start, block.size,
                                  Generator::List(level.values, indent + "  "));
    // The nested description is placed inline, so level.entries must hold its complete text before
    // this call.
    if (!level.entries.empty()) lua += ", entries = " + level.entries;
    return lua + " }";
  }
  // The block's text is already a Lua table and can stand in a value list unchanged. CShape
  // differs here: it has to wrap the block's name in a value that points to it.
  static std::string BlockValue(std::string block) { return block; }

 private:
  Generator& g_;
};

// What the recogniser asks of a message of the shape, as the analyzer's
// recogniser asks it: the sizes it can have, where its status or event
// stands and the table that lists their values.
std::string JudgeLua(Generator& g, const MessageShape& shape) {
  const SizeRule rule = SizeRuleOf(shape);
  std::string lua = fmt::format("{{ exact = {}, bare = {}, start = {}, stride = {}, count = {}", rule.exact,
                                rule.bare_head, rule.start, rule.stride, rule.count_offset);
  // A missing status or event is left out rather than given a special number, so the Lua side
  // reads nil for it.
  if (shape.status != nullptr) lua += fmt::format(", status = {}", shape.status->offset);
  // ValueTable may append a table to the output here. That does not disturb the text being built,
  // which is a separate string; when the walk has already used the vocabulary, only its number
  // comes back.
  if (shape.event != nullptr && shape.event->vocabulary != nullptr)
    lua += fmt::format(", event = {}, event_vt = vt[{}]", shape.event->offset, g.ValueTable(*shape.event->vocabulary));
  return lua + " }";
}

// Walk has to finish before the text is put together: it fills lua.values() and writes the
// declarations those values refer to. The needs entry is the size the shape's layout takes.
std::string ShapeLua(Generator& g, const MessageShape& shape) {
  LuaShape lua(g, shape);
  Walk(shape, lua);
  return fmt::format("{{ name = {}, tag = {}, needs = {}, judge = {}, fields = {} }}", LuaString(shape.name),
                     LuaString(shape.tag), shape.layout_size, JudgeLua(g, shape),
                     Generator::List(lua.values(), "    "));
}

// AppendWithConstants fills the names in braces, so a literal brace in this text or in kStepAside
// has to be doubled. The filter names listed are plain text and do not follow from the tables;
// when a field is renamed, change them here by hand.
constexpr std::string_view kPreamble = R"lua(-- Kesto laser-tracker protocol: a Wireshark dissector for TCP ports {port_a} and {port_b}.
-- Written by {program} --wireshark-dissector from the program's message tables;
-- write it anew rather than editing it.
--
-- Personal use: copy it into ~/.local/lib/wireshark/plugins/ and restart Wireshark.
-- Display filters: kesto.size, kesto.type, kesto.command, kesto.name, kesto.status,
-- kesto.status_name, and every field of every message as kesto.<MessageName>.<Key>,
-- for example kesto.GetUnits.LengthUnit; records as
-- kesto.<MessageName>.<RecordKey>.<Key>. A command's kesto.response_in, an
-- answer's kesto.request_in and kesto.time (tshark -2 for the commands' links);
-- expert infos kesto.status.not_ok, kesto.record_status.not_ok, kesto.status_change,
-- kesto.unanswered, kesto.overdue, kesto.truncated, kesto.bad_size, kesto.unlisted.
-- Preferences: kesto.ports (the server's ports), kesto.heuristic (any port),
-- kesto.answer_timeout (milliseconds; 0: none).
-- Statistics: tshark -q -z kesto,srt[,server][,FILTER]; Statistics > Kesto > Command latency.
)lua";

// Where the compiled plugin is loaded, the Lua keeps only its menu, which
// needs the latency table written before this.
constexpr std::string_view kStepAside = R"lua(
-- Where the compiled plugin of the same program (kesto.so, built for this
-- Wireshark version) is loaded, it has the protocol and this file steps aside
-- without a word, keeping only its menu; a second copy of this file (a
-- personal one beside the package's) steps aside with one: Wireshark takes a
-- protocol's names once.
if Dissector.get("kesto") ~= nil then
  if Dissector.get("kesto_plugin") ~= nil then
    latency_menu_from_trees()
  else
    io.stderr:write("kesto.lua: a Kesto dissector is loaded already; this copy steps aside\n")
  end
  return
end
local kesto = Proto("kesto", "Kesto laser-tracker protocol")

-- Message sizes a framer accepts; the size field counts the whole message.
local MIN_SIZE = {min_size}
local MAX_SIZE = {max_size}
-- Where the head's fields stand: the size, the data type and (data type 0)
-- the command id.
local HEAD = {{ size = {size_at}, data_type = {data_type_at}, command_id = {command_id_at},
               data_type_label = "{data_type}", command_id_label = "{command_id}" }}
-- The tracker server's ports (the default of the port preference): a
-- message travelling to one of them is a command.
local SERVER_PORTS = "{port_a},{port_b}"
-- How long a command may wait for its answer before it counts as overdue,
-- milliseconds: the default of the answer timeout preference.
local ANSWER_TIMEOUT_MS = {answer_timeout}
-- The status of a message that went as asked.
local STATUS_OK = {status_ok}

-- Value tables: value -> text, and the text of a value outside the table
-- (the fallback, followed by the value when `number` is set).
local vt = {{}}
-- The fields: the head's, then those of every message.
local hf = {{}}
)lua";

// Runs after the three named value tables, whose names it indexes. The labels are inserted between
// Lua quotes without escaping, so the keys must contain no quote or backslash.
constexpr std::string_view kHeadFields = R"lua(
hf.size = ProtoField.uint32("kesto.size", "{size}", base.DEC)
hf.type = ProtoField.int32("kesto.type", "{data_type}", base.DEC, vt.data_type.names)
hf.command = ProtoField.int32("kesto.command", "{command_id}", base.DEC, vt.command.names)
hf.name = ProtoField.string("kesto.name", "Name")
hf.status = ProtoField.int32("kesto.status", "{status}", base.DEC, vt.result_status.names)
)lua";

// The engine (framing, the head, the walk over the tables) is Lua of its
// own, embedded at build time.
#include "kesto_dissector_engine.inc"
#include "kesto_dissector_latency.inc"



}  // namespace

// The pieces are appended in the order Lua needs them, because a local is visible only to the code
// below its declaration. Moving one up or down can leave a name nil at load time.
std::string WiresharkDissector(std::string_view version) {
  std::string lua;
  Out out(lua);
  // The head's comment, the latency table, then the step-aside and the constants.
  AppendWithConstants(lua, kPreamble, version);
  lua += "\n";
  // Appended as it is, like kEngine at the end, so braces in these texts are not doubled.
  lua += kLatency;
  AppendWithConstants(lua, kStepAside, version);

  const auto commands = Registry::Get().commands();
  const auto results = Registry::Get().results();
  // Writes to the same string as out, so from here on each call on g adds its lines at the current
  // end of the dissector.
  Generator g(lua);

  lua += "\n-- The head's value tables.\n";
  // These tables get names as keys of vt and bypass ValueTable, so they do not use up a number:
  // the first vocabulary of a message is still vt[1].
  for (const auto& [lua_name, shown] : {std::pair{"vt.data_type", DataTypeNames()}, std::pair{"vt.command", CommandNames()},
                                        std::pair{"vt.result_status", StatusNames()}})
    g.WriteValueTable(lua_name, shown.name, shown.fallback, shown.number, shown.names);
  // fmt::runtime turns off the compile-time check of the format string; a placeholder without a
  // matching argument shows up as a format_error when the dissector is generated. Of
  // StatusField(0) only the key is used.
  fmt::format_to(out, fmt::runtime(kHeadFields), fmt::arg("size", kSizeField.key),
                 fmt::arg("data_type", kDataTypeField.key), fmt::arg("command_id", kCommandIdField.key),
                 fmt::arg("status", StatusField(0).key));

  // The messages' fields and value tables are declared as the messages that
  // use them are written; the messages themselves come after.
  lua += "\n-- The fields of every message and the value tables they use.\n";
  // ShapeLua appends declarations to lua while it returns the message's text, so the messages
  // collect in a string of their own and the two do not interleave.
  std::string messages = "\n-- Commands and answers (data type 0) by command id.\nlocal commands = {}\n";
  Out to_messages(messages);
  const Registry& registry = Registry::Get();
  // C++ leaves open which of the two ShapeLua calls runs first. Either order gives valid Lua, as
  // each declaration is written before the messages are; only the numbers in hf and vt may differ.
  for (const CommandRule* rule : commands)
    fmt::format_to(to_messages, "commands[{}] = {{\n  command = {},\n  answer = {},\n}}\n", rule->id,
                   ShapeLua(g, registry.ShapeOf(*rule, Role::Command)), ShapeLua(g, registry.ShapeOf(*rule, Role::Answer)));
  messages += "\n-- Messages the server sends on its own, by data type.\nlocal results = {}\n";
  // A result has one shape and no role, so its entry is the description itself, without the
  // command and answer pair.
  for (const ResultRule* rule : results)
    fmt::format_to(to_messages, "results[{}] = {}\n", rule->data_type, ShapeLua(g, registry.ShapeOf(*rule)));
  // All hf and vt lines are in place at this point, so each reference in the messages finds its
  // entry when Lua builds the tables.
  lua += messages;
  lua += kEngine;
  return lua;
}

}  // namespace kesto
