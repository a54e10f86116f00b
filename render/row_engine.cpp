#include "render/row_engine.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kesto {

namespace {

// The "precision" AppendFormatted passes for a "%s" conversion.
constexpr int kNameConversion = -1;

void AppendArg(TextBuffer& out, const Reader& reader, const Arg& arg, std::size_t base, int precision,
               int record_index) {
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
      reader.Require(at, 12);
      fmt::format_to(std::back_inserter(out), "{}.{}.{}", reader.I32(at), reader.I32(at + 4), reader.I32(at + 8));
      return;
    }
    case FieldType::RecordIndex: AppendInt(out, record_index); return;
    case FieldType::Reserved: return;  // never printed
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
    if (next_arg < row.count) AppendArg(out, reader, row.args[next_arg++], base, precision, record_index);
  }
}

// Copies a short text (most are a few bytes, labels and literals up to
// about 30) in fixed-size pieces, which the compiler turns into plain loads
// and stores instead of a call.
[[gnu::always_inline]] inline char* WriteText(char* to, const char* from, std::size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
      to[0] = from[0];
      to[n - 1] = from[n - 1];
      to[n / 2] = from[n / 2];
    }
  } else if (n <= 32) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else {
    std::memcpy(to, from, n);
  }
  return to + n;
}

// Writes the name of a named value in place when its vocabulary has one of
// no more than kNameRoom bytes; returns nullptr when AppendValue must write
// the text (flag words, yes/no values, values without a name).
char* WriteName(char* to, const Vocabulary& vocabulary, std::int32_t value) {
  if (vocabulary.form != VocabularyForm::NumberFallback && vocabulary.form != VocabularyForm::TextFallback)
    return nullptr;
  const std::string_view name = FindName(vocabulary.values, value);
  if (name.empty() || name.size() > kNameRoom) return nullptr;
  return WriteText(to, name.data(), name.size());
}

// Blanks for the 26-character label column (and a few more, so the store
// has a size the compiler writes in two moves).
constexpr std::size_t kLabelBlanks = 32;
constexpr char kBlanks[kLabelBlanks + 1] = "                                ";

// PrintRow of a row whose format was split where it was built: the buffer
// grows once for the whole line (row.room), which is then written through a
// pointer; a value that appends itself (a text, a version, a name written
// by AppendValue) is followed by the room again.
void PrintSplitRow(TextBuffer& out, const Reader& reader, const Row& row, std::size_t base, int record_index) {
  const char* const format = row.format.data();
  std::size_t at = out.size();
  out.resize(at + row.room);
  char* to = out.data() + at;
  try {
    if (!row.label.empty()) {
      std::memcpy(to, kBlanks, kLabelBlanks);
      WriteText(to, row.label.data(), row.label.size());
      to += std::max<std::size_t>(row.label.size(), 26);
    }
    std::size_t literal = 0;
    for (std::size_t i = 0; i < row.count; ++i) {
      to = WriteText(to, format + literal, row.conversion_begin[i] - literal);
      literal = row.conversion_end[i];
      const Arg& arg = row.args[i];
      const std::size_t field = base + arg.offset;
      switch (row.kind[i]) {
        case ArgKind::Int:
          to = WriteInt(to, arg.type == FieldType::I16 ? reader.I16(field) : reader.I32(field));
          continue;
        case ArgKind::Index: to = WriteInt(to, record_index); continue;
        case ArgKind::Real: to = WriteFixed(to, reader.F64(field), row.precision[i]); continue;
        case ArgKind::Real32: to = WriteFixed(to, static_cast<double>(reader.F32(field)), row.precision[i]); continue;
        case ArgKind::Name:
          if (char* end = WriteName(to, *arg.vocabulary, reader.I32(field))) {
            to = end;
            continue;
          }
          break;
        case ArgKind::Appended: break;
      }
      // Names, texts and versions append themselves; then the room again.
      out.resize(static_cast<std::size_t>(to - out.data()));
      to = nullptr;
      AppendArg(out, reader, arg, base, row.precision[i], record_index);
      at = out.size();
      out.resize(at + row.room);
      to = out.data() + at;
    }
    to = WriteText(to, format + literal, row.format.size() - literal);
    if (!row.label.empty()) *to++ = '\n';
  } catch (const Truncated&) {
    // Keep the text before the field that lies past the message end.
    if (to != nullptr) out.resize(static_cast<std::size_t>(to - out.data()));
    throw;
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
}

}  // namespace

void PrintRow(TextBuffer& out, const Reader& reader, const Row& row, std::size_t base, int record_index) {
  if (row.split) {
    PrintSplitRow(out, reader, row, base, record_index);
    return;
  }
  if (!row.label.empty()) {
    AppendLabel(out, row.label);
    AppendFormatted(out, reader, row.format, row, base, record_index);
    out.push_back('\n');
    return;
  }
  AppendFormatted(out, reader, row.format, row, base, record_index);
}

void PrintRows(TextBuffer& out, const Reader& reader, std::span<const Row> rows, Gate table_gate, int detail_level,
               std::size_t base, int record_index) {
  for (const Row& row : rows) {
    const Gate gate = row.gate == Gate::Default ? table_gate : row.gate;
    if (!GateOpen(gate, detail_level)) continue;
    const std::size_t mark = out.size();
    try {
      PrintRow(out, reader, row, base, record_index);
    } catch (const Truncated&) {
      out.resize(mark);
      throw;
    }
  }
}

void PrintRecords(TextBuffer& out, const Reader& reader, const RecordBlock& block, int detail_level,
                  std::size_t base) {
  if (!GateOpen(block.loop_gate, detail_level)) return;
  const std::int32_t count = reader.I32(base + block.count_offset);
  if (count <= 0) return;
  const std::size_t first = base + block.start;
  const std::size_t needed = first + static_cast<std::size_t>(count) * block.size;
  for (std::int32_t k = 0; k < count; ++k) {
    const std::size_t at = first + static_cast<std::size_t>(k) * block.size;
    if (!reader.Has(at, block.size)) throw Truncated{needed};
    PrintRows(out, reader, block.rows, Gate::Always, detail_level, at, k);
    if (block.entries == nullptr) continue;
    try {
      PrintRecords(out, reader, *block.entries, detail_level, at);
    } catch (const Truncated& t) {
      // The message is short of this record's entries and of the records
      // still to come: report whichever reaches further.
      throw Truncated{std::max(t.needed, needed)};
    }
  }
}

}  // namespace kesto
