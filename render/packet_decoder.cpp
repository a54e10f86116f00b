#include "render/packet_decoder.h"

#include <algorithm>

#include "render/printer.h"
#include "render/row_engine.h"

namespace kesto {
namespace {

constexpr std::string_view kDataOverflowLines =
    ">>> Data buffer overflow (ignored) <<<\n"
    ">>> ! Try reducing measurement speed ! <<<\n";

void AppendTruncation(TextBuffer& out, std::size_t size, std::size_t needed) {
  fmt::format_to(std::back_inserter(out), ">>> Message truncated: {} bytes, {} needed <<<\n", size, needed);
}

void AppendHeader(TextBuffer& out, const CommandRule& rule, const CommandSide& side, bool command) {
  if (!side.header.empty()) {
    Append(out, side.header);
    return;
  }
  const bool internal = rule.id >= 1000;
  Append(out, command ? (internal ? "[PC] " : "[C] ") : (internal ? "[PA] " : "[A] "));
  Append(out, rule.name);
  out.push_back('\n');
}

// The size a side's layout needs: where its last field ends.
std::size_t LayoutSize(std::span<const Row> head, std::span<const Row> rows, std::size_t base, std::uint16_t declared) {
  return std::max({RowsEnd(head), RowsEnd(rows, base), static_cast<std::size_t>(declared)});
}

// Prints a command or an answer by its direction, or the one line of the
// forms that print the same both ways.
void DecodeCommand(Printer& printer, const Reader& reader, const CommandRule& rule, const DecodeContext& context) {
  TextBuffer& out = printer.text();
  switch (rule.form) {
    case CommandForm::PlainLine:
      Append(out, rule.name);
      out.push_back('\n');
      return;
    case CommandForm::ConsoleLine: {
      TextBuffer line;
      Append(line, rule.name);
      line.push_back('\n');
      printer.Console(std::string_view(line.data(), line.size()));
      return;
    }
    case CommandForm::CommandAlways:
    case CommandForm::Normal: break;
  }
  const bool command = context.to_server || rule.form == CommandForm::CommandAlways;
  const CommandSide& side = command ? rule.command : rule.answer;
  printer.SetColour(command ? ConsoleColour::Yellow : ConsoleColour::LightGreen);
  AppendHeader(out, rule, side, command);
  const std::span<const Row> head = command ? std::span<const Row>(kCommandHead) : AnswerHead(side.status);
  const std::size_t base = command ? kCommandPayload : kAnswerPayload;
  try {
    PrintRows(out, reader, head, Gate::Always, context.detail_level);
    PrintRows(out, reader, side.rows, side.gate, context.detail_level, base);
  } catch (const Truncated& t) {
    AppendTruncation(out, reader.size(), std::max(t.needed, LayoutSize(head, side.rows, base, side.layout_size)));
  }
  if (side.blank_line) out.push_back('\n');
}

void DecodeResult(Printer& printer, const Reader& reader, const ResultRule& rule, const DecodeContext& context) {
  TextBuffer& out = printer.text();
  printer.SetColour(rule.colour);
  try {
    PrintRow(out, reader, rule.header, 0, 0);
    PrintRows(out, reader, rule.head, Gate::Always, context.detail_level);
    if (context.show_measurements != 0) {
      PrintRows(out, reader, rule.rows, Gate::Always, context.detail_level);
      if (rule.records != nullptr) PrintRecords(out, reader, *rule.records, context.detail_level);
    }
  } catch (const Truncated& t) {
    std::size_t layout = std::max(RowsEnd(rule.head), RowsEnd(rule.rows));
    layout = std::max<std::size_t>(layout, rule.layout_size);
    if (rule.records != nullptr) layout = std::max<std::size_t>(layout, rule.records->start);
    AppendTruncation(out, reader.size(), std::max(t.needed, layout));
  }
}

}  // namespace

std::uint32_t PacketDecoder::DecodeMessage(std::span<const std::uint8_t> message, const DecodeContext& context,
                                           Output& output) const {
  const Reader reader(message);
  const auto consumed = static_cast<std::uint32_t>(message.size());
  Printer printer(output);
  const std::int32_t data_type = reader.I32(Registry::kDataTypeOffset);
  if (data_type == 0) {
    const CommandRule* rule = FindCommand(reader.I32(Registry::kCommandIdOffset));
    if (rule == nullptr) return consumed;  // unlisted command id: nothing at all
    DecodeCommand(printer, reader, *rule, context);
  } else if (const ResultRule* rule = FindResult(data_type)) {
    if (rule->needs_reflector_pos && context.show_reflector_pos == 0) return consumed;
    DecodeResult(printer, reader, *rule, context);
  } else {
    printer.Console(kDataOverflowLines);  // unlisted data type
  }
  if (context.show_reflector_pos != 0) printer.text().push_back('\n');
  return consumed;
}

}  // namespace kesto
