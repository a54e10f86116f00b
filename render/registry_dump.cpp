/*
 * Writes the whole registry as one JSON object: the server ports, the commands with both their
 * sides, the results, and the vocabularies that their fields use. Everything is appended to one
 * buffer, so the order of calls is the order of the text. Each shape goes through Walk() with a
 * Layout as visitor, which passes the rows on to RowObject(); that method also notes each
 * vocabulary it meets, and for this reason the vocabularies come last.
 */
#include "render/registry_dump.h"

#include <map>

#include "protocol/walk.h"
#include "render/json_format.h"

namespace kesto {
namespace {

// The switch has no default case, so a compiler that checks enum switches can point out a new gate
// that has no name yet; "?" is reached only by a value outside the cases. The name functions below
// follow the same pattern.
std::string_view GateName(Gate gate) {
  switch (gate) {
    case Gate::Default: return "default";
    case Gate::Always: return "always";
    case Gate::High: return "high";
    case Gate::AtLeastHigh: return "at-least-high";
    case Gate::Low: return "low";
    case Gate::AtLeastLow: return "at-least-low";
    case Gate::Never: return "never";
  }
  return "?";
}

std::string_view FormName(CommandForm form) {
  switch (form) {
    case CommandForm::Normal: return "normal";
    case CommandForm::CommandAlways: return "command-always";
    case CommandForm::PlainLine: return "plain-line";
    case CommandForm::ConsoleLine: return "console-line";
  }
  return "?";
}

std::string_view StatusName(StatusLine status) {
  switch (status) {
    case StatusLine::Always: return "always";
    case StatusLine::High: return "high";
    case StatusLine::None: return "none";
  }
  return "?";
}

// The empty name for None does not reach the JSON: RowObject() leaves the "head" key out for it.
std::string_view HeadFieldName(HeadField field) {
  switch (field) {
    case HeadField::None: return "";
    case HeadField::Size: return "size";
    case HeadField::DataType: return "data_type";
    case HeadField::CommandId: return "command_id";
    case HeadField::Status: return "status";
  }
  return "?";
}

std::string_view VocabularyFormName(VocabularyForm form) {
  switch (form) {
    case VocabularyForm::NumberFallback: return "number-fallback";
    case VocabularyForm::TextFallback: return "text-fallback";
    case VocabularyForm::Boolean: return "boolean";
    case VocabularyForm::Flags: return "flags";
  }
  return "?";
}

// Good for one Run(): neither the buffer nor the collected vocabularies are cleared, so a second
// run would append to the first one's text.
class Dump {
 public:
  std::string Run(const PacketDecoder& decoder) {
    out_.push_back('{');
    JsonMembers top(out_);
    // The ports the server listens on: a message to one of them is a command.
    TextBuffer& ports = top.Key("server_ports");
    ports.push_back('[');
    AppendInt(ports, kServerPort);
    ports.push_back(',');
    AppendInt(ports, kSecondServerPort);
    ports.push_back(']');
    top.Key("commands").push_back('[');
    bool first = true;
    const Registry& registry = decoder.registry();
    for (const CommandRule* rule : registry.commands()) {
      // The comma goes before each element but the first, as JSON allows none after the last.
      if (!first) out_.push_back(',');
      first = false;
      Command(registry, *rule);
    }
    out_.push_back(']');
    top.Key("results").push_back('[');
    first = true;
    for (const ResultRule* rule : registry.results()) {
      if (!first) out_.push_back(',');
      first = false;
      Result(registry, *rule);
    }
    out_.push_back(']');
    // Must follow the commands and results, since `vocabularies_` is filled while their rows are
    // written. A row written after this loop could name a vocabulary that the object lacks.
    top.Key("vocabularies").push_back('{');
    JsonMembers vocabularies(out_);
    for (const auto& [name, vocabulary] : vocabularies_) Vocab(vocabularies.Key(name), *vocabulary);
    // Closes the vocabularies and then the outermost object.
    Append(out_, "}}\n");
    return fmt::to_string(out_);
  }

 private:
  friend class Layout;
  void Rows(TextBuffer& out, std::span<const Row> rows) {
    out.push_back('[');
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) out.push_back(',');
      RowObject(out, rows[i]);
    }
    out.push_back(']');
  }

  // One row with its fields. Keys that apply to some fields only ("units", "vocabulary", "echo",
  // "head") are left out elsewhere, so a reader must take a missing "echo" as false.
  void RowObject(TextBuffer& out, const Row& row) {
    out.push_back('{');
    JsonMembers m(out);
    AppendJsonString(m.Key("label"), row.label);
    AppendJsonString(m.Key("format"), row.format);
    AppendJsonString(m.Key("gate"), GateName(row.gate));
    m.Key("args").push_back('[');
    for (std::size_t i = 0; i < row.count; ++i) {
      if (i > 0) out.push_back(',');
      const Arg& arg = row.args[i];
      out.push_back('{');
      JsonMembers a(out);
      AppendJsonString(a.Key("key"), arg.key);
      AppendInt(a.Key("offset"), arg.offset);
      AppendJsonString(a.Key("type"), FieldTypeName(arg.type));
      if (arg.type == FieldType::Text16) AppendInt(a.Key("units"), arg.units);
      AppendInt(a.Key("bytes"), static_cast<std::int64_t>(arg.Bytes()));
      if (arg.vocabulary != nullptr) {
        AppendJsonString(a.Key("vocabulary"), arg.vocabulary->name);
        // The field carries only the vocabulary's name; the entry noted here makes Run() write its
        // content once, however many fields share it. Entries go by name, so of two different
        // vocabularies with one name the later would replace the earlier.
        vocabularies_[std::string(arg.vocabulary->name)] = arg.vocabulary;
      }
      if (arg.echo) Append(a.Key("echo"), "true");
      if (arg.head != HeadField::None) AppendJsonString(a.Key("head"), HeadFieldName(arg.head));
      out.push_back('}');
    }
    out.push_back(']');
    out.push_back('}');
  }

  // The key of the field that holds a block's record count, found by its place: with a
  // count_offset of 12, the first field at offset 12 in `a`, then in `b`. The rows passed must
  // measure offsets from the same start as count_offset does. The result is empty when no field
  // lies there.
  static std::string_view CountKey(const RecordBlock& block, std::span<const Row> a, std::span<const Row> b = {}) {
    for (std::span<const Row> rows : {a, b})
      for (const Row& row : rows)
        for (const Arg& arg : row.Args())
          if (arg.IsField() && arg.offset == block.count_offset) return arg.key;
    return {};
  }

  // Writes a block and, by calling itself, the entries nested in its records; a null block writes
  // null and ends the descent. The caller supplies the count key, because the count lies outside
  // the block, in rows that the block does not know.
  void Block(TextBuffer& out, const RecordBlock* block, std::string_view count_key) {
    if (block == nullptr) {
      Append(out, "null");
      return;
    }
    out.push_back('{');
    JsonMembers m(out);
    AppendJsonString(m.Key("key"), block->key);
    AppendInt(m.Key("start"), block->start);
    AppendInt(m.Key("size"), block->size);
    AppendInt(m.Key("count_offset"), block->count_offset);
    AppendJsonString(m.Key("count_key"), count_key);
    AppendJsonString(m.Key("loop_gate"), GateName(block->loop_gate));
    Rows(m.Key("rows"), block->rows);
    // The count of nested entries is a field of the record around them, so it is looked up in this
    // block's own rows.
    const std::string_view entries_count = block->entries != nullptr ? CountKey(*block->entries, block->rows) : "";
    Block(m.Key("entries"), block->entries, entries_count);
    out.push_back('}');
  }

  // The layout of one shape as the registry's walk meets it: each part's
  // rows under its key, the records as a block.
  class Layout {
   public:
    // Both are borrowed: the keys go into the object that the caller has open, so `members` must
    // outlive the walk.
    Layout(Dump& dump, JsonMembers& members) : dump_(dump), m_(members) {}
    void Message(const MessageShape&) {}
    // The base and the gate of the table are not used, as each row is written with its own offsets
    // and gate, not with a position in a message. Returning true lets the walk go on, so no
    // display switch cuts the layout short.
    bool Rows(Part part, std::span<const Row> rows, std::size_t, Gate) {
      switch (part) {
        // A header is written as a single object, not as an array like the other parts.
        case Part::Header: dump_.RowObject(m_.Key("header"), rows.front()); break;
        case Part::Head: dump_.Rows(m_.Key("head"), rows); break;
        case Part::Body:
        case Part::Records: dump_.Rows(m_.Key("rows"), rows); break;
      }
      return true;
    }
    bool Records(const RecordBlock& block, std::size_t) {
      // Only the address is noted during the walk; Result() writes the block afterwards, when it
      // can look up the count key.
      records_ = &block;
      return true;
    }
    void End() {}
    const RecordBlock* records() const { return records_; }

   private:
    Dump& dump_;
    JsonMembers& m_;
    const RecordBlock* records_ = nullptr;
  };

  // One direction of a command. `shape.side` is dereferenced unchecked, so the shape must come
  // from a command rule, as both calls in Command() ensure.
  void Side(TextBuffer& out, const MessageShape& shape) {
    const CommandSide& side = *shape.side;
    out.push_back('{');
    JsonMembers m(out);
    AppendJsonString(m.Key("role"), RoleName(shape.role));
    AppendJsonString(m.Key("tag"), shape.tag);
    AppendInt(m.Key("payload"), static_cast<std::int64_t>(shape.base));
    AppendJsonString(m.Key("gate"), GateName(side.gate));
    Append(m.Key("blank_line"), side.blank_line ? "true" : "false");
    AppendJsonString(m.Key("header"), side.header);
    AppendJsonString(m.Key("status"), StatusName(side.status));
    AppendInt(m.Key("layout_size"), static_cast<std::int64_t>(shape.layout_size));
    Layout layout(*this, m);
    // The walk adds its keys to the object still open in `m`, so the closing brace has to wait
    // until it is done.
    Walk(shape, layout);
    out.push_back('}');
  }

  void Command(const Registry& registry, const CommandRule& rule) {
    out_.push_back('{');
    JsonMembers m(out_);
    AppendInt(m.Key("id"), rule.id);
    AppendJsonString(m.Key("name"), rule.name);
    AppendJsonString(m.Key("form"), FormName(rule.form));
    // Written only when true, unlike "blank_line", which is written either way.
    if (rule.session_state) Append(m.Key("session_state"), "true");
    Side(m.Key("command"), registry.ShapeOf(rule, Role::Command));
    Side(m.Key("answer"), registry.ShapeOf(rule, Role::Answer));
    out_.push_back('}');
  }

  void Result(const Registry& registry, const ResultRule& rule) {
    // Kept in a local, since the walk and the lines after it all read from it.
    const MessageShape shape = registry.ShapeOf(rule);
    out_.push_back('{');
    JsonMembers m(out_);
    AppendInt(m.Key("data_type"), rule.data_type);
    AppendJsonString(m.Key("name"), rule.name);
    AppendJsonString(m.Key("role"), RoleName(shape.role));
    AppendJsonString(m.Key("tag"), shape.tag);
    AppendInt(m.Key("colour"), static_cast<int>(ResultColour(rule.tag)));
    Layout layout(*this, m);
    Walk(shape, layout);
    const RecordBlock* records = layout.records();
    // The count of top-level records may stand in the head or in the body rows, so both are
    // searched. A result without records gets null here, and the key is still present.
    Block(m.Key("records"), records, records != nullptr ? CountKey(*records, rule.head, rule.rows) : "");
    Append(m.Key("needs_reflector_pos"), rule.needs_reflector_pos ? "true" : "false");
    AppendInt(m.Key("layout_size"), static_cast<std::int64_t>(shape.layout_size));
    out_.push_back('}');
  }

  // All four keys are written for every form, so "values" or "bits" may be an empty array.
  void Vocab(TextBuffer& out, const Vocabulary& vocabulary) {
    out.push_back('{');
    JsonMembers m(out);
    AppendJsonString(m.Key("form"), VocabularyFormName(vocabulary.form));
    AppendJsonString(m.Key("fallback"), vocabulary.fallback);
    m.Key("values").push_back('[');
    for (std::size_t i = 0; i < vocabulary.values.size(); ++i) {
      if (i > 0) out.push_back(',');
      // Each value is a pair of number and text, which keeps the vocabulary's order and leaves the
      // number a number; as an object key it would have to be a string.
      out.push_back('[');
      AppendInt(out, vocabulary.values[i].value);
      out.push_back(',');
      AppendJsonString(out, vocabulary.values[i].text);
      out.push_back(']');
    }
    out.push_back(']');
    m.Key("bits").push_back('[');
    for (std::size_t i = 0; i < vocabulary.bits.size(); ++i) {
      if (i > 0) out.push_back(',');
      const FlagBit& bit = vocabulary.bits[i];
      out.push_back('{');
      JsonMembers b(out);
      AppendJsonString(b.Key("key"), bit.key);
      AppendInt(b.Key("shift"), bit.shift);
      AppendInt(b.Key("width"), bit.width);
      AppendJsonString(b.Key("set"), bit.set);
      AppendJsonString(b.Key("clear"), bit.clear);
      out.push_back('}');
    }
    out.push_back(']');
    out.push_back('}');
  }

  TextBuffer out_;
  // Borrowed pointers, valid as long as the registry's vocabularies are. The map sorts by name, so
  // the order in the JSON does not depend on which field was met first.
  std::map<std::string, const Vocabulary*> vocabularies_;
};

}  // namespace

std::string RegistryJson(const PacketDecoder& decoder) { return Dump().Run(decoder); }

}  // namespace kesto
