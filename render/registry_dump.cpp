#include "render/registry_dump.h"

#include <map>

#include "render/json_format.h"

namespace kesto {
namespace {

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

std::string_view VocabularyFormName(VocabularyForm form) {
  switch (form) {
    case VocabularyForm::NumberFallback: return "number-fallback";
    case VocabularyForm::TextFallback: return "text-fallback";
    case VocabularyForm::Boolean: return "boolean";
    case VocabularyForm::Flags: return "flags";
  }
  return "?";
}

class Dump {
 public:
  std::string Run(const PacketDecoder& decoder) {
    out_.push_back('{');
    JsonMembers top(out_);
    top.Key("commands").push_back('[');
    bool first = true;
    for (const CommandRule* rule : decoder.commands()) {
      if (!first) out_.push_back(',');
      first = false;
      Command(*rule);
    }
    out_.push_back(']');
    top.Key("results").push_back('[');
    first = true;
    for (const ResultRule* rule : decoder.results()) {
      if (!first) out_.push_back(',');
      first = false;
      Result(*rule);
    }
    out_.push_back(']');
    top.Key("vocabularies").push_back('{');
    JsonMembers vocabularies(out_);
    for (const auto& [name, vocabulary] : vocabularies_) Vocab(vocabularies.Key(name), *vocabulary);
    Append(out_, "}}\n");
    return fmt::to_string(out_);
  }

 private:
  void Rows(TextBuffer& out, std::span<const Row> rows) {
    out.push_back('[');
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) out.push_back(',');
      RowObject(out, rows[i]);
    }
    out.push_back(']');
  }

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
        vocabularies_[std::string(arg.vocabulary->name)] = arg.vocabulary;
      }
      if (arg.echo) Append(a.Key("echo"), "true");
      out.push_back('}');
    }
    out.push_back(']');
    out.push_back('}');
  }

  static std::string_view CountKey(const RecordBlock& block, std::span<const Row> a, std::span<const Row> b = {}) {
    for (std::span<const Row> rows : {a, b})
      for (const Row& row : rows)
        for (const Arg& arg : row.Args())
          if (arg.IsField() && arg.offset == block.count_offset) return arg.key;
    return {};
  }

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
    const std::string_view entries_count = block->entries != nullptr ? CountKey(*block->entries, block->rows) : "";
    Block(m.Key("entries"), block->entries, entries_count);
    out.push_back('}');
  }

  void Side(TextBuffer& out, const CommandSide& side, bool command) {
    out.push_back('{');
    JsonMembers m(out);
    AppendInt(m.Key("payload"), command ? kCommandPayload : kAnswerPayload);
    AppendJsonString(m.Key("gate"), GateName(side.gate));
    Append(m.Key("blank_line"), side.blank_line ? "true" : "false");
    AppendJsonString(m.Key("header"), side.header);
    AppendJsonString(m.Key("status"), StatusName(side.status));
    AppendInt(m.Key("layout_size"), side.layout_size);
    Rows(m.Key("head"), command ? std::span<const Row>(kCommandHead) : AnswerHead(side.status));
    Rows(m.Key("rows"), side.rows);
    out.push_back('}');
  }

  void Command(const CommandRule& rule) {
    out_.push_back('{');
    JsonMembers m(out_);
    AppendInt(m.Key("id"), rule.id);
    AppendJsonString(m.Key("name"), rule.name);
    AppendJsonString(m.Key("form"), FormName(rule.form));
    Side(m.Key("command"), rule.command, true);
    Side(m.Key("answer"), rule.answer, false);
    out_.push_back('}');
  }

  void Result(const ResultRule& rule) {
    out_.push_back('{');
    JsonMembers m(out_);
    AppendInt(m.Key("data_type"), rule.data_type);
    AppendJsonString(m.Key("name"), rule.name);
    AppendJsonString(m.Key("tag"), rule.tag);
    AppendInt(m.Key("colour"), static_cast<int>(rule.colour));
    RowObject(m.Key("header"), rule.header);
    Rows(m.Key("head"), rule.head);
    Rows(m.Key("rows"), rule.rows);
    Block(m.Key("records"), rule.records, rule.records != nullptr ? CountKey(*rule.records, rule.head, rule.rows) : "");
    Append(m.Key("needs_reflector_pos"), rule.needs_reflector_pos ? "true" : "false");
    AppendInt(m.Key("layout_size"), rule.layout_size);
    out_.push_back('}');
  }

  void Vocab(TextBuffer& out, const Vocabulary& vocabulary) {
    out.push_back('{');
    JsonMembers m(out);
    AppendJsonString(m.Key("form"), VocabularyFormName(vocabulary.form));
    AppendJsonString(m.Key("fallback"), vocabulary.fallback);
    m.Key("values").push_back('[');
    for (std::size_t i = 0; i < vocabulary.values.size(); ++i) {
      if (i > 0) out.push_back(',');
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
  std::map<std::string, const Vocabulary*> vocabularies_;
};

}  // namespace

std::string RegistryJson(const PacketDecoder& decoder) { return Dump().Run(decoder); }

}  // namespace kesto
