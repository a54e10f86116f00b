/*
 * Turns binary message fields into text by walking table rows. PrintRows picks the rows whose gate
 * is open at the detail level and hands each to PrintRow, which pairs the conversions of the row's
 * format with its arguments in order. PrintRecords repeats this for a counted list of fixed-size
 * records and calls itself for lists nested in a record. Offsets are relative to the base passed
 * down, and a short message surfaces as a Truncated exception.
 */
#include "protocol/row_engine.h"

#include <algorithm>

namespace kesto {

namespace {

// The "precision" AppendFormatted passes for a "%s" conversion.
constexpr int kNameConversion = -1;

void AppendArg(TextBuffer& out, const Reader& reader, const Arg& arg, std::size_t base, int precision,
               int record_index) {
  // For RecordIndex this offset goes unused: the value comes from the caller's loop, not from the
  // message.
  const std::size_t at = base + arg.offset;
  switch (arg.type) {
    case FieldType::I32: {
      const std::int32_t value = reader.I32(at);
      if (arg.vocabulary != nullptr && precision == kNameConversion)
        AppendValue(out, *arg.vocabulary, value);
      else
        AppendInt(out, value);
      return;
    }
    case FieldType::I16: AppendInt(out, reader.I16(at)); return;
    case FieldType::F32: AppendFixed(out, static_cast<double>(reader.F32(at)), precision); return;
    case FieldType::F64: AppendFixed(out, reader.F64(at), precision); return;
    case FieldType::Text16: AppendUtf16(out, reader.Bytes(at, 2u * arg.units)); return;
    case FieldType::Version3: {
      // Asks for all 12 bytes up front, so a shortage is reported for the whole triple and not for
      // its first missing part.
      reader.Require(at, 12);
      fmt::format_to(std::back_inserter(out), "{}.{}.{}", reader.I32(at), reader.I32(at + 4), reader.I32(at + 8));
      return;
    }
    case FieldType::RecordIndex: AppendInt(out, record_index); return;
  }
}

// Writes `format`, replacing each conversion with the next argument.
void AppendFormatted(TextBuffer& out, const Reader& reader, std::string_view format, const Row& row, std::size_t base,
                     int record_index) {
  std::size_t next_arg = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      std::size_t j = format.find('%', i);
      if (j == std::string_view::npos) j = format.size();
      Append(out, format.substr(i, j - i));
      i = j;
      continue;
    }
    ++i;
    if (i < format.size() && format[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Six decimals is printf's default; "%.2lf" yields 2 and "%.f" yields 0.
    int precision = 6;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') precision = precision * 10 + (format[i++] - '0');
    }
    while (i < format.size() && format[i] == 'l') ++i;
    // The conversion letter: "%s" names an integer through its vocabulary,
    // "%d" prints its number; the argument's type decides the rest.
    if (i < format.size() && format[i++] == 's') precision = kNameConversion;
    // Arguments are taken strictly in order; a conversion beyond the last one prints nothing.
    if (next_arg < row.count) AppendArg(out, reader, row.args[next_arg++], base, precision, record_index);
  }
}

}  // namespace

void PrintRow(TextBuffer& out, const Reader& reader, const Row& row, std::size_t base, int record_index) {
  if (!row.label.empty()) {
    AppendLabel(out, row.label);
    AppendFormatted(out, reader, row.format, row, base, record_index);
    out.push_back('\n');
    return;
  }
  // Without a label no newline is added, so any line break has to be in the format.
  AppendFormatted(out, reader, row.format, row, base, record_index);
}

void PrintRows(TextBuffer& out, const Reader& reader, std::span<const Row> rows, Gate table_gate, int detail_level,
               std::size_t base, int record_index) {
  for (const Row& row : rows) {
    const Gate gate = row.gate == Gate::Default ? table_gate : row.gate;
    // A closed row is skipped before any read, so it cannot raise Truncated.
    if (!GateOpen(gate, detail_level)) continue;
    const std::size_t mark = out.size();
    try {
      PrintRow(out, reader, row, base, record_index);
    } catch (const Truncated&) {
      // Drops the half-written row; rows finished earlier stay in the output.
      out.resize(mark);
      throw;
    }
  }
}

void PrintRecords(TextBuffer& out, const Reader& reader, const RecordBlock& block, int detail_level,
                  std::size_t base) {
  if (!GateOpen(block.loop_gate, detail_level)) return;
  const std::int32_t count = reader.I32(base + block.count_offset);
  // Must precede the casts below, where a negative count would become a huge size.
  if (count <= 0) return;
  const std::size_t first = base + block.start;
  // End of the whole list: first 8, count 3 and size 20 give 68. With 50 bytes, records 0 and 1
  // print, then record 2 at 48 throws Truncated{68}.
  const std::size_t needed = first + static_cast<std::size_t>(count) * block.size;
  for (std::int32_t k = 0; k < count; ++k) {
    const std::size_t at = first + static_cast<std::size_t>(k) * block.size;
    if (!reader.Has(at, block.size)) throw Truncated{needed};
    PrintRows(out, reader, block.rows, Gate::Always, detail_level, at, k);
    if (block.entries == nullptr) continue;
    try {
      // The record's own start becomes the base, so the nested count and start offsets are
      // relative to it.
      PrintRecords(out, reader, *block.entries, detail_level, at);
    } catch (const Truncated& t) {
      // The message is short of this record's entries and of the records
      // still to come: report whichever reaches further.
      throw Truncated{std::max(t.needed, needed)};
    }
  }
}

}  // namespace kesto
