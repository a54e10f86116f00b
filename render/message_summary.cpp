#include "render/message_summary.h"

#include "protocol/vocabularies.h"

namespace kesto {
namespace {

// The tag and name of a literal header line such as
// "[A] SetLongSystemParamAnswer\n".
void TagAndName(std::string_view header, MessageSummary& summary) {
  while (!header.empty() && header.front() == '\n') header.remove_prefix(1);
  if (header.empty() || header.front() != '[') return;
  const std::size_t close = header.find(']');
  if (close == std::string_view::npos) return;
  summary.tag = header.substr(1, close - 1);
  header.remove_prefix(close + 1);
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  std::size_t end = 0;
  while (end < header.size() && header[end] != ' ' && header[end] != '\n' && header[end] != '-') ++end;
  summary.name = header.substr(0, end);
}

void SetStatus(MessageSummary& summary, const Reader& reader, std::size_t offset) {
  if (!reader.Has(offset, 4)) return;
  summary.status = reader.I32(offset);
  summary.status_name = ValueText(kResultStatus, *summary.status);
}

}  // namespace

MessageSummary SummarizeMessage(const PacketDecoder& decoder, std::span<const std::uint8_t> message,
                                bool to_server) {
  MessageSummary summary;
  const Reader reader(message);
  if (!reader.Has(Registry::kDataTypeOffset, 4)) return summary;
  summary.data_type = reader.I32(Registry::kDataTypeOffset);
  if (summary.data_type == 0) {
    if (!reader.Has(Registry::kCommandIdOffset, 4)) return summary;
    summary.command_id = reader.I32(Registry::kCommandIdOffset);
    const CommandRule* rule = decoder.FindCommand(summary.command_id);
    if (rule == nullptr) return summary;
    summary.listed = true;
    summary.name = rule->name;
    if (rule->form == CommandForm::PlainLine || rule->form == CommandForm::ConsoleLine) {
      summary.command = to_server;
      return summary;
    }
    summary.command = to_server || rule->form == CommandForm::CommandAlways;
    const CommandSide& side = summary.command ? rule->command : rule->answer;
    const bool internal = rule->id >= 1000;
    summary.tag = summary.command ? (internal ? "PC" : "C") : (internal ? "PA" : "A");
    if (!side.header.empty()) {
      // A literal header line names the message as it prints it.
      MessageSummary printed;
      TagAndName(side.header, printed);
      if (!printed.tag.empty()) summary.tag = printed.tag;
    }
    if (!summary.command && side.status != StatusLine::None) SetStatus(summary, reader, 12);
    return summary;
  }
  const ResultRule* rule = decoder.FindResult(summary.data_type);
  if (rule == nullptr) return summary;
  summary.listed = true;
  summary.name = rule->name;
  summary.tag = rule->tag;
  // The status the text shows: the result head's Status row, where it is printed.
  for (const Row& row : rule->head) {
    if (row.gate != Gate::Never && row.count == 1 && row.args[0].key == "Status") {
      SetStatus(summary, reader, row.args[0].offset);
      break;
    }
  }
  for (const Arg& arg : rule->header.Args())
    if (arg.vocabulary == &kStatusChange && reader.Has(arg.offset, 4))
      summary.status_change = ValueText(kStatusChange, reader.I32(arg.offset));
  return summary;
}

}  // namespace kesto
