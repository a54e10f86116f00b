#include "render/wireshark_plugin.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "conversation/conversation.h"
#include "protocol/recogniser.h"
#include "protocol/registry.h"
#include "protocol/walk.h"
#include "render/wireshark_shape.h"
#include "render/wireshark_tables.h"

namespace kesto {
namespace {

using Out = std::back_insert_iterator<std::string>;

// A C string literal: printable ASCII as it is, everything else (and the
// question mark, which could start a trigraph) as an octal escape.
std::string CString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\')
      (quoted += '\\') += c;
    else if (byte >= 0x20 && byte < 0x7f && c != '?')
      quoted += c;
    else
      quoted += fmt::format("\\{:03o}", byte);
  }
  return quoted += '"';
}

// One protocol field as Wireshark registers it (an hf_register_info entry).
struct FieldDeclaration {
  std::string label;
  std::string abbrev;
  std::string_view type;
  std::string_view display = "BASE_NONE";
  std::string strings = "NULL";
  std::uint32_t mask = 0;
  std::string_view blurb{};

  std::string Entry(std::size_t index) const {
    return fmt::format("  {{ &hf[{}], {{ {}, {}, {}, {}, {}, 0x{:08x}, {}, HFILL }} }},\n", index, CString(label),
                       CString(abbrev), type, display, strings, mask, blurb.empty() ? "NULL" : CString(blurb));
  }
};

// Writes the C tables: value tables, the fields (hf[n]) and the message
// descriptions that point at them. A field is declared once per message and
// key; both sides of a command use the same declaration.
class Generator {
 public:
  // The C name of the value table of a vocabulary, written the first time it is used.
  std::string ValueTable(const Vocabulary& vocabulary) {
    if (auto it = vocabularies_.find(&vocabulary); it != vocabularies_.end()) return it->second;
    ShownNames shown{vocabulary.name, vocabulary.fallback, vocabulary.form == VocabularyForm::NumberFallback, {}};
    for (const Name& name : vocabulary.values) shown.names.emplace_back(name.value, name.text);
    std::string c_name = fmt::format("vt_{}", vocabularies_.size() + 1);
    vocabularies_.emplace(&vocabulary, c_name);
    WriteValueTable(c_name, shown);
    return c_name;
  }

  // `c_name` (a kesto_names) and its value_string `c_name`_vs.
  void WriteValueTable(const std::string& c_name, const ShownNames& shown) {
    fmt::format_to(Out(tables_), "/* {} */\nstatic const value_string {}_vs[] = {{\n", shown.name, c_name);
    for (const auto& [value, text] : shown.names) fmt::format_to(Out(tables_), "  {{ {}, {} }},\n", value, CString(text));
    fmt::format_to(Out(tables_),
                   "  {{ 0, NULL }},\n}};\nstatic value_string_ext {0}_ext = VALUE_STRING_EXT_INIT({0}_vs);\n"
                   "static const kesto_names {0} = {{ {0}_vs, &{0}_ext, {1}, {2} }};\n",
                   c_name, CString(shown.fallback), shown.number ? "TRUE" : "FALSE");
  }

  // The index n of hf[n] for a declaration; the same declaration gives the same n.
  std::size_t Field(const FieldDeclaration& declaration) {
    std::string entry = declaration.Entry(0);
    auto [it, added] = fields_.emplace(entry, entries_.size());
    if (added) {
      if (!abbreviations_.emplace(declaration.abbrev, entry).second)
        throw std::logic_error("two declarations of one field: " + entry + " and " + abbreviations_[declaration.abbrev]);
      entries_.push_back(declaration.Entry(entries_.size()));
    }
    return it->second;
  }

  // A name of its own for a table of the shapes (values_N, block_N, bits_N).
  std::string Unique(std::string_view kind) { return fmt::format("{}_{}", kind, ++names_); }

  // The description of one value (a kesto_value initialiser), declaring its
  // field under `prefix`, such as "kesto.GetUnits".
  std::string Value(const std::string& prefix, const Arg& arg, std::size_t at, std::string_view marks) {
    FieldDeclaration d{std::string(arg.key), prefix + "." + std::string(arg.key), "FT_INT32"};
    std::string_view kind;
    std::string extra;
    switch (arg.type) {
      case FieldType::I32:
        if (arg.vocabulary == nullptr) {
          kind = "KIND_INT";
          d.display = "BASE_DEC";
          break;
        }
        switch (arg.vocabulary->form) {
          case VocabularyForm::Boolean: {
            // Zero is the table's one name; every other value the fallback.
            kind = "KIND_BOOL";
            d.type = "FT_BOOLEAN";
            const std::string tfs = Unique("tfs");
            fmt::format_to(Out(shapes_), "static const true_false_string {} = {{ {}, {} }};\n", tfs,
                           CString(arg.vocabulary->fallback), CString(FindName(arg.vocabulary->values, 0)));
            d.strings = "TFS(&" + tfs + ")";
            break;
          }
          case VocabularyForm::Flags: {
            kind = "KIND_FLAGS";
            d.type = "FT_UINT32";
            d.display = "BASE_HEX";
            std::vector<std::size_t> bits;
            for (const FlagBit& bit : arg.vocabulary->bits) {
              const ShownBit shown = BitOf(bit);
              FieldDeclaration b{std::string(bit.key), d.abbrev + "." + std::string(bit.key), "FT_UINT32"};
              b.mask = shown.mask;
              if (bit.width == 1) {
                const std::string tfs = Unique("tfs");
                fmt::format_to(Out(shapes_), "static const true_false_string {} = {{ {}, {} }};\n", tfs,
                               CString(shown.set), CString(shown.clear));
                b.type = "FT_BOOLEAN";
                b.display = "32";
                b.strings = "TFS(&" + tfs + ")";
              } else {
                b.display = "BASE_DEC";
              }
              bits.push_back(Field(b));
            }
            const std::string name = Unique("bits");
            fmt::format_to(Out(shapes_), "static const int {}[] = {{ {} }};\n", name, fmt::join(bits, ", "));
            extra = fmt::format(", .bits = {}, .bit_count = {}", name, bits.size());
            break;
          }
          case VocabularyForm::NumberFallback:
          case VocabularyForm::TextFallback: {
            const std::string vt = ValueTable(*arg.vocabulary);
            kind = "KIND_NAMED";
            d.display = "BASE_DEC";
            d.strings = "VALS(" + vt + "_vs)";
            extra = ", .vt = &" + vt;
            break;
          }
        }
        break;
      case FieldType::I16:
        kind = "KIND_INT16";
        d.type = "FT_INT16";
        d.display = "BASE_DEC";
        break;
      // A single is shown as the double it widens to, every digit of it.
      case FieldType::F32:
        kind = "KIND_FLOAT";
        d.type = "FT_DOUBLE";
        break;
      case FieldType::F64:
        kind = "KIND_DOUBLE";
        d.type = "FT_DOUBLE";
        break;
      case FieldType::Text16:
        kind = "KIND_TEXT";
        d.type = "FT_STRING";
        break;
      case FieldType::Version3:
        kind = "KIND_VERSION";
        d.type = "FT_STRING";
        break;
      // Bytes the protocol leaves unused, shown as they are.
      case FieldType::Reserved:
        kind = "KIND_BYTES";
        d.type = "FT_BYTES";
        break;
      case FieldType::RecordIndex: throw std::logic_error("a record index is no field");
    }
    const std::size_t field = Field(d);
    return fmt::format("{{ .kind = {}, .marks = {}, .at = {}, .len = {}, .field = {}, .label = {}{} }}", kind, marks,
                       at, arg.Bytes(), field, CString(arg.key), extra);
  }

  // A table of kesto_value written under a name of its own; its name and length.
  std::pair<std::string, std::size_t> Values(const std::vector<std::string>& values) {
    if (values.empty()) return {"NULL", 0};
    const std::string name = Unique("values");
    fmt::format_to(Out(shapes_), "static const kesto_value {}[] = {{\n", name);
    for (const std::string& v : values) fmt::format_to(Out(shapes_), "  {},\n", v);
    shapes_ += "};\n";
    return {name, values.size()};
  }

  std::string& shapes() { return shapes_; }

  // Everything, in the order C needs it.
  std::string Tables() const {
    std::string c = fmt::format("\n/* The fields: the head's, then those of every message. */\n"
                                "#define KESTO_FIELD_COUNT {}\nstatic int hf[KESTO_FIELD_COUNT];\n\n",
                                entries_.size());
    c += "/* Value tables: value -> text, and the text of a value outside the table. */\n" + tables_;
    c += "\n/* The messages' descriptions and the value tables of their flags. */\n" + shapes_;
    c += "\nstatic hf_register_info kesto_hf[] = {\n";
    for (const std::string& entry : entries_) c += entry;
    return c + "};\n";
  }

 private:
  std::map<const Vocabulary*, std::string> vocabularies_;
  std::map<std::string, std::size_t> fields_;
  std::map<std::string, std::string> abbreviations_;
  std::vector<std::string> entries_;
  std::string tables_;
  std::string shapes_;
  int names_ = 0;
};

// The C description of one message shape: values as kesto_value
// initialisers, records as kesto_block tables.
class CShape : public ShapeLevels<CShape> {
 public:
  CShape(Generator& g, const MessageShape& shape) : ShapeLevels(shape), g_(g) {}

  static std::string StatusValue(const Arg& arg, std::size_t at) {
    return fmt::format("{{ .kind = KIND_STATUS, .at = {}, .len = 4, .field = HF_STATUS, .label = {}, "
                       ".vt = &status_names }}",
                       at, CString(arg.key));
  }
  std::string FieldValue(const std::string& prefix, const Arg& arg, std::size_t at, bool event) {
    // A record's own status is counted for the Info column and the expert item.
    return g_.Value(prefix, arg, at, event ? "MARK_EVENT" : arg.record_status ? "MARK_RECORD_STATUS" : "0");
  }
  std::string BlockText(const ShapeLevel& level, std::size_t) {
    const RecordBlock& block = *level.block;
    const std::size_t field = g_.Field(FieldDeclaration{std::string(block.key), level.prefix, "FT_NONE"});
    const auto [values, count] = g_.Values(level.values);
    const std::string name = g_.Unique("block");
    fmt::format_to(Out(g_.shapes()),
                   "static const kesto_block {} = {{ .field = {}, .key = {}, .count = {}, .start = {}, .stride = {}, "
                   ".values = {}, .value_count = {}, .entries = {} }};\n",
                   name, field, CString(block.key), block.count_offset, block.start, block.size, values, count,
                   level.entries.empty() ? "NULL" : "&" + level.entries);
    return name;
  }
  static std::string BlockValue(std::string block) {
    return fmt::format("{{ .kind = KIND_RECORDS, .block = &{} }}", block);
  }

 private:
  Generator& g_;
};

// One side of a message (a kesto_side initialiser): its name and tag, the
// size its layout needs, what the recogniser asks of it, its values.
std::string SideC(Generator& g, const MessageShape& shape) {
  CShape c(g, shape);
  Walk(shape, c);
  const auto [values, count] = g.Values(c.values());
  const SizeRule rule = SizeRuleOf(shape);
  std::string judge = fmt::format("{{ .exact = {}, .bare = {}, .start = {}, .stride = {}, .count = {}", rule.exact,
                                  rule.bare_head, rule.start, rule.stride, rule.count_offset);
  judge += fmt::format(", .status = {}", shape.status != nullptr ? static_cast<int>(shape.status->offset) : -1);
  if (shape.event != nullptr && shape.event->vocabulary != nullptr)
    judge += fmt::format(", .event = {}, .event_vt = &{}", shape.event->offset, g.ValueTable(*shape.event->vocabulary));
  else
    judge += ", .event = -1";
  judge += " }";
  return fmt::format("{{ .name = {}, .tag = {}, .needs = {}, .judge = {}, .values = {}, .value_count = {} }}",
                     CString(shape.name), CString(shape.tag), shape.layout_size, judge, values, count);
}

constexpr std::string_view kPreamble = R"c(/* Kesto laser-tracker protocol: a Wireshark plugin for TCP ports {port_a} and {port_b}.
 * Written by {program} from the program's message tables; write it anew
 * rather than editing it. It shows what the Lua dissector kesto.lua shows
 * (the same fields, tree, expert infos, pairing and preferences), built
 * against the headers of the Wireshark it is loaded into.
 */
#define KESTO_VERSION "{version}"
/* Message sizes a framer accepts; the size field counts the whole message. */
#define KESTO_MIN_SIZE {min_size}
#define KESTO_MAX_SIZE {max_size}
/* Where the head's fields stand: the size, the data type and (data type 0) the command id. */
#define KESTO_SIZE_AT {size_at}
#define KESTO_DATA_TYPE_AT {data_type_at}
#define KESTO_COMMAND_ID_AT {command_id_at}
#define KESTO_DATA_TYPE_LABEL "{data_type}"
#define KESTO_COMMAND_ID_LABEL "{command_id}"
/* The tracker server's ports (the default of the port preference): a message
 * travelling to one of them is a command. */
#define KESTO_SERVER_PORTS "{port_a},{port_b}"
/* How long a command may wait for its answer before it counts as overdue,
 * milliseconds: the default of the answer timeout preference. */
#define KESTO_ANSWER_TIMEOUT_MS {answer_timeout}
/* The status of a message that went as asked. */
#define KESTO_STATUS_OK {status_ok}
)c";

// The engine (types, framing, the head, the walk over the tables, the
// pairing, the statistics) is C of its own, embedded at build time; the
// tables go between its types and its code.
#include "kesto_plugin_engine.inc"
constexpr std::string_view kTablesMark = "/* @TABLES@ */\n";

}  // namespace

std::string WiresharkPluginSource(std::string_view version) {
  std::string c;
  AppendWithConstants(c, kPreamble, version);

  Generator g;
  g.WriteValueTable("data_type_names", DataTypeNames());
  g.WriteValueTable("command_names", CommandNames());
  g.WriteValueTable("status_names", StatusNames());
  // The head's fields and those of the conversation, in the order of the
  // engine's HF_ names.
  const std::vector<FieldDeclaration> head{
      {std::string(kSizeField.key), "kesto.size", "FT_UINT32", "BASE_DEC"},
      {std::string(kDataTypeField.key), "kesto.type", "FT_INT32", "BASE_DEC", "VALS(data_type_names_vs)"},
      {std::string(kCommandIdField.key), "kesto.command", "FT_INT32", "BASE_DEC", "VALS(command_names_vs)"},
      {"Name", "kesto.name", "FT_STRING"},
      {std::string(StatusField(0).key), "kesto.status", "FT_INT32", "BASE_DEC", "VALS(status_names_vs)"},
      {"Status name", "kesto.status_name", "FT_STRING"},
      {"Response in", "kesto.response_in", "FT_FRAMENUM", "BASE_NONE", "FRAMENUM_TYPE(FT_FRAMENUM_RESPONSE)"},
      {"Request in", "kesto.request_in", "FT_FRAMENUM", "BASE_NONE", "FRAMENUM_TYPE(FT_FRAMENUM_REQUEST)"},
      {"Time", "kesto.time", "FT_RELATIVE_TIME", "BASE_NONE", "NULL", 0, "Time between the command and its answer"},
  };
  for (const FieldDeclaration& d : head) g.Field(d);

  std::string messages = "\n/* Commands and answers (data type 0) by command id. */\n";
  std::string lookup = "static const kesto_command *command_of(gint32 id) {\n  switch (id) {\n";
  const Registry& registry = Registry::Get();
  for (const CommandRule* rule : registry.commands()) {
    const std::string command = SideC(g, registry.ShapeOf(*rule, Role::Command));
    const std::string answer = SideC(g, registry.ShapeOf(*rule, Role::Answer));
    fmt::format_to(Out(messages), "static const kesto_command command_{} = {{\n  {},\n  {},\n}};\n", rule->id,
                   command, answer);
    fmt::format_to(Out(lookup), "    case {0}: return &command_{0};\n", rule->id);
  }
  lookup += "    default: return NULL;\n  }\n}\n";
  messages += "\n/* Messages the server sends on its own, by data type. */\n";
  lookup += "static const kesto_side *result_of(gint32 data_type) {\n  switch (data_type) {\n";
  for (const ResultRule* rule : registry.results()) {
    fmt::format_to(Out(messages), "static const kesto_side result_{} = {};\n", rule->data_type,
                   SideC(g, registry.ShapeOf(*rule)));
    fmt::format_to(Out(lookup), "    case {0}: return &result_{0};\n", rule->data_type);
  }
  lookup += "    default: return NULL;\n  }\n}\n";

  const std::size_t mark = kPluginEngine.find(kTablesMark);
  if (mark == std::string_view::npos) throw std::logic_error("the plugin engine has no place for the tables");
  c += kPluginEngine.substr(0, mark);
  c += g.Tables();
  c += messages;
  c += lookup;
  c += kPluginEngine.substr(mark + kTablesMark.size());
  return c;
}

}  // namespace kesto
