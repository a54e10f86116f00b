#include "render/packet_decoder.h"

#include <algorithm>

#include "protocol/walk.h"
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

// The text of one message: the header line in the colour of its kind, then
// the rows whose gates the display switches open, as the walk meets them.
// The first value past the message's end stops the walk; the truncation
// line then says what the layout would have needed.
class TextVisitor {
 public:
  TextVisitor(Printer& printer, const Reader& reader, const DecodeContext& context)
      : printer_(printer), out_(printer.text()), reader_(reader), context_(context) {}

  void Message(const MessageShape& shape) {
    shape_ = &shape;
    if (shape.result != nullptr) {
      printer_.SetColour(ResultColour(shape.result->tag));
      return;
    }
    const CommandRule& rule = *shape.command;
    switch (rule.form) {
      case CommandForm::PlainLine:
        // One line in both directions, in the colour left by what came before.
        Append(out_, rule.name);
        out_.push_back('\n');
        quiet_ = true;
        return;
      case CommandForm::ConsoleLine: {
        TextBuffer line;
        Append(line, rule.name);
        line.push_back('\n');
        printer_.Console(std::string_view(line.data(), line.size()));
        quiet_ = true;
        return;
      }
      case CommandForm::CommandAlways:
      case CommandForm::Normal: break;
    }
    const bool command = shape.role == Role::Command;
    printer_.SetColour(command ? ConsoleColour::Yellow : ConsoleColour::LightGreen);
    if (!shape.side->header.empty()) {
      Append(out_, shape.side->header);
    } else {
      // "[tag] name\n" in one piece.
      const std::size_t at = out_.size();
      out_.resize(at + shape.tag.size() + shape.name.size() + 4);
      char* p = out_.data() + at;
      *p++ = '[';
      p = std::copy(shape.tag.begin(), shape.tag.end(), p);
      *p++ = ']';
      *p++ = ' ';
      p = std::copy(shape.name.begin(), shape.name.end(), p);
      *p = '\n';
    }
  }

  bool Rows(Part part, std::span<const Row> rows, std::size_t base, Gate table_gate) {
    if (quiet_) return false;
    if (rows.empty()) return true;
    // A result's values print only while measurements are shown.
    if (shape_->result != nullptr && part == Part::Body && context_.show_measurements == 0) return false;
    try {
      // A header line prints at every detail level; the other rows by their gates.
      if (part == Part::Header) {
        for (const Row& row : rows) PrintRow(out_, reader_, row, base, 0);
      } else {
        PrintRows(out_, reader_, rows, table_gate, context_.detail_level, base);
      }
    } catch (const Truncated& t) {
      needed_ = t.needed;
      truncated_ = true;
      return false;
    }
    return true;
  }

  bool Records(const RecordBlock& block, std::size_t base) {
    try {
      PrintRecords(out_, reader_, block, context_.detail_level, base);
    } catch (const Truncated& t) {
      needed_ = t.needed;
      truncated_ = true;
      return false;
    }
    return true;
  }

  void End() {
    if (truncated_) AppendTruncation(out_, reader_.size(), std::max(needed_, shape_->layout_size));
    if (!quiet_ && shape_->side != nullptr && shape_->side->blank_line) out_.push_back('\n');
  }

 private:
  Printer& printer_;
  TextBuffer& out_;
  const Reader& reader_;
  const DecodeContext& context_;
  const MessageShape* shape_ = nullptr;
  bool quiet_ = false;
  bool truncated_ = false;
  std::size_t needed_ = 0;
};

}  // namespace

std::uint32_t PacketDecoder::DecodeMessage(std::span<const std::uint8_t> message, const DecodeContext& context,
                                           Output& output) const {
  const Reader reader(message);
  const auto consumed = static_cast<std::uint32_t>(message.size());
  const MessageShape* shape = registry_.Find(reader, context.to_server);
  if (shape == nullptr) {
    // An unlisted command id prints nothing at all; an unlisted data type
    // the buffer-overflow lines on the console.
    if (Framing::DataTypeOf(message) == 0) return consumed;
    Printer printer(output);
    printer.Console(kDataOverflowLines);
    if (context.show_reflector_pos) printer.text().push_back('\n');
    return consumed;
  }
  if (shape->result != nullptr && shape->result->needs_reflector_pos && !context.show_reflector_pos) return consumed;
  // The server's own ExitApplication is an answer, but its text is the
  // command's, in both directions.
  if (shape->role == Role::Answer && shape->command->form == CommandForm::CommandAlways)
    shape = registry_.Find(reader, true);
  Printer printer(output);
  TextVisitor text(printer, reader, context);
  Walk(*shape, text);
  if (context.show_reflector_pos) printer.text().push_back('\n');
  return consumed;
}

}  // namespace kesto
