#pragma once
// Message rules as data. A message's layout is a table of rows that reads like
// the protocol listing: offset, type, label, conversion, vocabulary and gate.
// One engine (PrintRows) prints any such table; code is written only for the
// irregular messages (CustomRule).
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "protocol/output.h"
#include "protocol/reader.h"
#include "protocol/text_format.h"
#include "protocol/vocabularies.h"

namespace kesto {

// The display switches and the direction that a message is decoded under.
struct DecodeContext {
  bool to_server = false;     // the frame travelled to the server: a command
  int detail_level = 1;       // 1 LOW, 2 HIGH, 3 MAX (taken as read)
  int show_measurements = 1;  // non-zero: print measurement values
  int show_reflector_pos = 1; // non-zero: print position results and the blank line after each message
};

enum class FieldType : std::uint8_t {
  I32,          // signed 32-bit; "%ld"/"%d" as a number, "%s" through a converter
  I16,          // signed 16-bit, widened with its sign
  F32,          // IEEE single, widened to double
  F64,          // IEEE double on a 4-byte boundary
  Text16,       // wchar[units]: UTF-16, up to the first zero unit
  Version3,     // three i32 joined as "%d.%d.%d"
  RecordIndex,  // the index k of the record being printed (no bytes)
};

struct Arg {
  std::uint16_t offset = 0;
  FieldType type = FieldType::I32;
  std::uint16_t units = 0;       // Text16 only
  Converter convert = nullptr;   // I32 printed with "%s"

  constexpr std::size_t Bytes() const {
    switch (type) {
      case FieldType::I32: return 4;
      case FieldType::I16: return 2;
      case FieldType::F32: return 4;
      case FieldType::F64: return 8;
      case FieldType::Text16: return 2u * units;
      case FieldType::Version3: return 12;
      case FieldType::RecordIndex: return 0;
    }
    return 0;
  }
  constexpr std::size_t End() const { return offset + Bytes(); }
};

constexpr Arg I32(std::uint16_t offset) { return {offset, FieldType::I32, 0, nullptr}; }
constexpr Arg I16(std::uint16_t offset) { return {offset, FieldType::I16, 0, nullptr}; }
constexpr Arg F32(std::uint16_t offset) { return {offset, FieldType::F32, 0, nullptr}; }
constexpr Arg F64(std::uint16_t offset) { return {offset, FieldType::F64, 0, nullptr}; }
constexpr Arg Enum(std::uint16_t offset, Converter convert) { return {offset, FieldType::I32, 0, convert}; }
constexpr Arg Text(std::uint16_t offset, std::uint16_t units) { return {offset, FieldType::Text16, units, nullptr}; }
constexpr Arg Version(std::uint16_t offset) { return {offset, FieldType::Version3, 0, nullptr}; }
constexpr Arg RecordIndex() { return {0, FieldType::RecordIndex, 0, nullptr}; }

// When a row is printed.
enum class Gate : std::uint8_t {
  Default,      // the gate of the table the row stands in
  Always,       // every detail level
  High,         // DetailLevel exactly 2
  AtLeastHigh,  // DetailLevel 2 or more
  Low,          // DetailLevel exactly 1
  AtLeastLow,   // DetailLevel 1 or more
};

constexpr bool GateOpen(Gate gate, int detail_level) {
  switch (gate) {
    case Gate::Default:
    case Gate::Always: return true;
    case Gate::High: return detail_level == 2;
    case Gate::AtLeastHigh: return detail_level >= 2;
    case Gate::Low: return detail_level == 1;
    case Gate::AtLeastLow: return detail_level >= 1;
  }
  return true;
}

// One printed line. A field line has a label (padded to 26 characters) and a
// one-conversion format; other lines have no label and a printf-style format
// with up to four conversions ("%f", "%.8f", "%.10f", "%ld", "%d", "%s"),
// filled from args in order. A row without args is a fixed text.
struct Row {
  std::string_view label{};
  std::string_view format{};
  std::array<Arg, 4> args{};
  std::uint8_t count = 0;
  Gate gate = Gate::Default;

  constexpr Row With(Gate g) const {
    Row copy = *this;
    copy.gate = g;
    return copy;
  }
  constexpr std::size_t End() const {
    std::size_t end = 0;
    for (std::size_t i = 0; i < count; ++i)
      if (args[i].End() > end) end = args[i].End();
    return end;
  }
};

// "Label                     %f\n"
constexpr Row Field(std::string_view label, Arg arg, std::string_view conversion) {
  return Row{label, conversion, {arg}, 1, Gate::Default};
}
// A line of several values, quoted literally, for example
// "Pos1 / 2 / 3              %f / %f / %f\n".
constexpr Row Line(std::string_view format, std::initializer_list<Arg> args) {
  Row row{{}, format, {}, 0, Gate::Default};
  for (const Arg& a : args) row.args[row.count++] = a;
  return row;
}
// A fixed text with no value, for example "MeasMode                  Stationary\n".
constexpr Row Fixed(std::string_view text) { return Row{{}, text, {}, 0, Gate::Default}; }

constexpr std::size_t RowsEnd(std::span<const Row> rows, std::size_t base = 0) {
  std::size_t end = 0;
  for (const Row& row : rows)
    if (row.count > 0 && base + row.End() > end) end = base + row.End();
  return end;
}

// Prints one row at base offset `base` (non-zero inside records).
void PrintRow(TextBuffer& out, const Reader& reader, const Row& row, std::size_t base, int record_index);

// Prints the rows whose gate is open; a row with Gate::Default takes
// `table_gate`. A field beyond the message end throws Truncated, after the
// lines before it have been written (never half a line).
void PrintRows(TextBuffer& out, const Reader& reader, std::span<const Row> rows, Gate table_gate, int detail_level,
               std::size_t base = 0, int record_index = 0);

// Records counted by an i32 in the message: record k starts at start + k * size.
struct RecordBlock {
  std::uint16_t start = 0;         // offset of record 0
  std::uint16_t size = 0;          // record stride
  std::uint16_t count_offset = 12; // the i32 count N
  std::span<const Row> rows{};     // record rows, offsets from the record start
  Gate loop_gate = Gate::AtLeastLow; // when records are printed at all
  // Entries nested in every record, printed after the record's rows; their
  // start and count offsets count from the record start (a list of markers
  // inside each measurement, for example).
  const RecordBlock* entries = nullptr;
};

// Prints the records that lie wholly inside the message; when N promises more
// than the message holds, throws Truncated with the size N needs. N <= 0 prints
// no record. `base` is the offset the block's offsets count from (the start of
// the enclosing record for nested entries).
void PrintRecords(TextBuffer& out, const Reader& reader, const RecordBlock& block, int detail_level,
                  std::size_t base = 0);

// Text written while a message is decoded, with the console colour and the
// console-only lines kept in the order they were issued.
class Printer {
 public:
  explicit Printer(Output& output) : output_(output) {}
  ~Printer() { Flush(); }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

  TextBuffer& text() { return text_; }
  void SetColour(ConsoleColour colour) {
    Flush();
    output_.SetColour(colour);
  }
  void Console(std::string_view line) {
    Flush();
    output_.Console(line);
  }
  void Flush() {
    if (text_.size() > 0) {
      output_.Text(std::string_view(text_.data(), text_.size()));
      text_.clear();
    }
  }

 private:
  Output& output_;
  TextBuffer text_;
};

// What an irregular rule gets: the printer, the bounded reader of the message
// and the switches.
struct RuleInput {
  Printer& printer;
  const Reader& reader;
  const DecodeContext& context;
};
using CustomRule = void (*)(const RuleInput& input);

// ---- Commands and answers (data type 0) --------------------------------------

enum class StatusLine : std::uint8_t {
  Always,  // right after the answer header, at every detail level
  High,    // only at DetailLevel 2, like the detail lines
  None,    // the answer has no Status line
};

// How a command id is printed.
enum class CommandForm : std::uint8_t {
  Normal,         // "[C] name" / "[A] name" + Status line by direction
  CommandAlways,  // the command form whatever the direction (ExitApplication)
  PlainLine,      // "name\n" alone, no tag, no colour change (ids 64, 82)
  ConsoleLine,    // "name\n" on the console, no tag, no colour change (2001, 2002)
};

struct CommandSide {
  std::span<const Row> rows{};  // parameter or value lines
  Gate gate = Gate::High;      // gate of rows marked Gate::Default
  bool blank_line = false;     // one extra "\n" after everything else
  std::string_view header{};   // literal header line when it is not "[tag] name\n"
  StatusLine status = StatusLine::Always;  // answers only
  CustomRule custom = nullptr; // irregular lines, printed after the rows
  std::uint16_t layout_size = 0; // the size the layout needs when it is larger than its rows show
};

struct CommandRule {
  std::int32_t id = 0;
  std::string_view name{};
  CommandForm form = CommandForm::Normal;
  CommandSide command{};
  CommandSide answer{};
};

// ---- Results, errors and status changes (data types other than 0) ------------

struct ResultRule {
  std::int32_t data_type = 0;
  ConsoleColour colour = ConsoleColour::LightGreen;
  Row header{};                      // the header line (may carry a value)
  std::span<const Row> always_rows{};// printed whatever ShowMeasurements is (Status, count lines)
  std::span<const Row> rows{};       // printed while ShowMeasurements is on
  const RecordBlock* records = nullptr; // printed after rows, while ShowMeasurements is on
  bool needs_reflector_pos = false;  // the whole message prints only while ShowReflectorPos is on
  CustomRule custom = nullptr;       // irregular lines, printed after rows and records while ShowMeasurements is on
  std::uint16_t layout_size = 0;     // the size the layout needs when it is larger than its rows show
};

}  // namespace kesto
