#pragma once
// The field registry: every message of the protocol described as data.
//
// A message side (a command, an answer, a result) is a table of rows. A row is
// one printed line; the values it shows are the side's fields, each with a key
// unique within the side, its offset, its wire type and the vocabulary object
// that names its values. Rows that print nothing (Gate::Never) declare the
// fields the text leaves out, such as the message head. Offsets of command and
// answer payloads count from the payload start (12 behind a command head, 16
// behind an answer head), so a Set command and its Get answer share one
// table; offsets of results count from the message start, whose 12-byte result
// head is part of every result's layout.
//
// One engine (render/row_engine.h) prints any such table as text; the JSON renderer
// walks the same tables, and so can any other consumer: a side's fields are
// the args of its rows, in order, plus its record blocks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "protocol/console_colour.h"
#include "protocol/reader.h"
#include "protocol/vocabularies.h"

namespace kesto {

enum class FieldType : std::uint8_t {
  I32,          // signed 32-bit; "%ld"/"%d" as a number, "%s" through its vocabulary
  I16,          // signed 16-bit, widened with its sign
  F32,          // IEEE single, widened to double
  F64,          // IEEE double on a 4-byte boundary
  Text16,       // wchar[units]: UTF-16, up to the first zero unit
  Version3,     // three i32 joined as "%d.%d.%d"
  RecordIndex,  // the index k of the record being printed (no bytes, not a field)
  Reserved,     // bytes the protocol leaves unused or undescribed: declared so that every byte has a field
};

// The fields of the message head that every reader treats as the message's
// own (its size, data type, command id and status) rather than as a value of
// its body.
enum class HeadField : std::uint8_t { None, Size, DataType, CommandId, Status };

std::string_view FieldTypeName(FieldType type);

// One value of a message: a field of the registry.
struct Arg {
  std::string_view key{};
  std::uint16_t offset = 0;
  FieldType type = FieldType::I32;
  std::uint16_t units = 0;                 // Text16: code units; Reserved: bytes
  const Vocabulary* vocabulary = nullptr;  // I32 only: the names of its values
  // True when `vocabulary` is set. The compile-time checks test this flag, as
  // the address of an extern object is no constant they may compare when
  // built with the sanitizers.
  bool named = false;
  // The value of an earlier field printed once more (the flag lines of a flag
  // word after its number): it is not a field of its own.
  bool echo = false;
  HeadField head = HeadField::None;

  constexpr std::size_t Bytes() const {
    switch (type) {
      case FieldType::I32: return 4;
      case FieldType::I16: return 2;
      case FieldType::F32: return 4;
      case FieldType::F64: return 8;
      case FieldType::Text16: return 2u * units;
      case FieldType::Version3: return 12;
      case FieldType::RecordIndex: return 0;
      case FieldType::Reserved: return units;
    }
    return 0;
  }
  constexpr std::size_t End() const { return offset + Bytes(); }
  constexpr bool IsField() const { return type != FieldType::RecordIndex && !echo; }
  constexpr Arg As(HeadField field) const {
    Arg copy = *this;
    copy.head = field;
    return copy;
  }
  constexpr Arg Echo() const {
    Arg copy = *this;
    copy.echo = true;
    return copy;
  }
};

constexpr Arg I32(std::uint16_t offset, std::string_view key = {}) { return {key, offset, FieldType::I32}; }
constexpr Arg I16(std::uint16_t offset, std::string_view key = {}) { return {key, offset, FieldType::I16}; }
constexpr Arg F32(std::uint16_t offset, std::string_view key = {}) { return {key, offset, FieldType::F32}; }
constexpr Arg F64(std::uint16_t offset, std::string_view key = {}) { return {key, offset, FieldType::F64}; }
constexpr Arg Enum(std::uint16_t offset, const Vocabulary& vocabulary, std::string_view key = {}) {
  return {key, offset, FieldType::I32, 0, &vocabulary, true};
}
constexpr Arg Text(std::uint16_t offset, std::uint16_t units, std::string_view key = {}) {
  return {key, offset, FieldType::Text16, units};
}
constexpr Arg Version(std::uint16_t offset, std::string_view key = {}) { return {key, offset, FieldType::Version3}; }
constexpr Arg RecordIndex() { return {{}, 0, FieldType::RecordIndex}; }
// Bytes no value is read from (unused by the protocol, or not described).
constexpr Arg Reserved(std::uint16_t offset, std::uint16_t bytes, std::string_view key = "Reserved") {
  return {key, offset, FieldType::Reserved, bytes};
}

// When a row is printed.
enum class Gate : std::uint8_t {
  Default,      // the gate of the table the row stands in
  Always,       // every detail level
  High,         // DetailLevel exactly 2
  AtLeastHigh,  // DetailLevel 2 or more
  Low,          // DetailLevel exactly 1
  AtLeastLow,   // DetailLevel 1 or more
  Never,        // not printed: the row only declares its fields
};

constexpr bool GateOpen(Gate gate, int detail_level) {
  switch (gate) {
    case Gate::Default:
    case Gate::Always: return true;
    case Gate::High: return detail_level == 2;
    case Gate::AtLeastHigh: return detail_level >= 2;
    case Gate::Low: return detail_level == 1;
    case Gate::AtLeastLow: return detail_level >= 1;
    case Gate::Never: return false;
  }
  return true;
}

// How the split row engine writes one conversion's value.
enum class ArgKind : std::uint8_t {
  Int,       // an i32 or i16 as a number ("%ld", "%d")
  Index,     // the record index
  Real,      // an f64 in fixed point
  Real32,    // an f32, widened, in fixed point
  Name,      // an i32 by its vocabulary ("%s"): a named value in place, the rest appended
  Appended,  // texts and versions, appended by the generic writer
};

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
  // The format split where the row is built, so that printing parses nothing:
  // conversion i spans [conversion_begin[i], conversion_end[i]) of format and
  // prints with precision[i] (-1 for "%s"); the text between the conversions
  // is written as it stands. Rows built otherwise (split false) are parsed
  // while they are printed.
  std::array<std::uint16_t, 4> conversion_begin{};
  std::array<std::uint16_t, 4> conversion_end{};
  std::array<std::int8_t, 4> precision{};
  std::array<ArgKind, 4> kind{};
  // The most bytes the split row writes before a value that is appended:
  // the label column, the format's literal text and each value's room.
  std::uint16_t room = 0;
  bool split = false;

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
  constexpr std::span<const Arg> Args() const { return std::span<const Arg>(args.data(), count); }
};

// Room for a value's name written in place by the split row engine; a
// longer name is appended.
inline constexpr std::size_t kNameRoom = 64;

// Splits a row's format into its conversions (see Row::split). A format
// with "%%", a conversion without a value or a precision past 99 stays
// unsplit.
constexpr Row Split(Row row) {
  const std::string_view format = row.format;
  std::size_t n = 0;
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      ++i;
      continue;
    }
    const std::size_t begin = i++;
    if (i < format.size() && format[i] == '%') return row;
    int precision = 6;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        precision = precision * 10 + (format[i++] - '0');
        if (precision > 99) return row;
      }
    }
    while (i < format.size() && format[i] == 'l') ++i;
    if (i < format.size() && format[i++] == 's') precision = -1;
    if (n >= row.count || format.size() > 0xFFFF) return row;
    row.conversion_begin[n] = static_cast<std::uint16_t>(begin);
    row.conversion_end[n] = static_cast<std::uint16_t>(i);
    row.precision[n] = static_cast<std::int8_t>(precision);
    ++n;
  }
  if (n != row.count) return row;
  // The label column is filled with blanks in one 32-byte store.
  std::size_t room = 32 + row.label.size() + format.size() + 1;
  for (std::size_t k = 0; k < n; ++k) {
    const Arg& arg = row.args[k];
    switch (arg.type) {
      case FieldType::I32:
        row.kind[k] = arg.named && row.precision[k] == -1 ? ArgKind::Name : ArgKind::Int;
        break;
      case FieldType::I16: row.kind[k] = ArgKind::Int; break;
      case FieldType::RecordIndex: row.kind[k] = ArgKind::Index; break;
      case FieldType::F64: row.kind[k] = ArgKind::Real; break;
      case FieldType::F32: row.kind[k] = ArgKind::Real32; break;
      case FieldType::Text16:
      case FieldType::Version3:
      case FieldType::Reserved: row.kind[k] = ArgKind::Appended; break;
    }
    switch (row.kind[k]) {
      case ArgKind::Int:
      case ArgKind::Index: room += kIntRoom; break;
      case ArgKind::Real:
      case ArgKind::Real32: room += kFixedRoom; break;
      case ArgKind::Name: room += kNameRoom; break;
      case ArgKind::Appended: break;
    }
  }
  if (room > 0xFFFF) return row;
  row.room = static_cast<std::uint16_t>(room);
  row.split = true;
  return row;
}

// "Label                     %f\n". The label is the field's key unless the
// arg names one (a label with blanks is no key).
constexpr Row Field(std::string_view label, Arg arg, std::string_view conversion) {
  if (arg.key.empty()) arg.key = label;
  return Split(Row{label, conversion, {arg}, 1, Gate::Default});
}
// A line of several values, quoted literally, for example
// "Pos1 / 2 / 3              %f / %f / %f\n"; every arg names its key.
constexpr Row Line(std::string_view format, std::initializer_list<Arg> args) {
  Row row{{}, format, {}, 0, Gate::Default};
  for (const Arg& a : args) row.args[row.count++] = a;
  return Split(row);
}
// A fixed text with no value, for example "MeasMode                  Stationary\n".
constexpr Row Fixed(std::string_view text) { return Split(Row{{}, text, {}, 0, Gate::Default}); }
// A field the text does not show.
constexpr Row Hidden(Arg arg) { return Row{{}, {}, {arg}, 1, Gate::Never}; }

constexpr std::size_t RowsEnd(std::span<const Row> rows, std::size_t base = 0) {
  std::size_t end = 0;
  for (const Row& row : rows)
    if (row.count > 0 && base + row.End() > end) end = base + row.End();
  return end;
}

// Records counted by an i32 in the message: record k starts at start + k * size.
struct RecordBlock {
  std::string_view key{};          // the name of the list of records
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

// ---- Commands and answers (data type 0) --------------------------------------

// Where the payload of each direction starts.
inline constexpr std::uint16_t kCommandPayload = 12;
inline constexpr std::uint16_t kAnswerPayload = 16;

enum class StatusLine : std::uint8_t {
  Always,  // right after the answer header, at every detail level
  High,    // only at DetailLevel 2, like the detail lines
  None,    // the text shows no Status line (the field is there all the same)
};

// How a command id is printed.
enum class CommandForm : std::uint8_t {
  Normal,         // "[C] name" / "[A] name" + Status line by direction
  CommandAlways,  // the command form whatever the direction (ExitApplication)
  PlainLine,      // "name\n" alone, no tag, no colour change (ids 64, 82)
  ConsoleLine,    // "name\n" on the console, no tag, no colour change (2001, 2002)
};

struct CommandSide {
  std::span<const Row> rows{};  // parameter or value lines, offsets from the payload start
  Gate gate = Gate::High;      // gate of rows marked Gate::Default
  bool blank_line = false;     // one extra "\n" after everything else
  std::string_view header{};   // literal header line when it is not "[tag] name\n"
  StatusLine status = StatusLine::Always;  // answers only
  std::uint16_t layout_size = 0; // the message size the layout needs when it is larger than its rows show
};

struct CommandRule {
  std::int32_t id = 0;
  std::string_view name{};
  CommandForm form = CommandForm::Normal;
  CommandSide command{};
  CommandSide answer{};
};

// The head rows of a command or an answer: packet size, data type, command id
// and, for an answer, its Status line (gated as the side says). Their offsets
// count from the message start.
inline constexpr Arg kSizeField = I32(0, "Size").As(HeadField::Size);
inline constexpr Arg kDataTypeField = I32(4, "DataType").As(HeadField::DataType);
inline constexpr Arg kCommandIdField = I32(8, "CommandId").As(HeadField::CommandId);
constexpr Arg StatusField(std::uint16_t offset) { return Enum(offset, kResultStatus, "Status").As(HeadField::Status); }

inline constexpr Row kCommandHead[] = {
    Hidden(kSizeField),
    Hidden(kDataTypeField),
    Hidden(kCommandIdField),
};
inline constexpr Row kAnswerHead[] = {
    Hidden(kSizeField),
    Hidden(kDataTypeField),
    Hidden(kCommandIdField),
    Field("Status", StatusField(12), "%s").With(Gate::Always),
};
inline constexpr Row kAnswerHeadStatusHigh[] = {
    Hidden(kSizeField),
    Hidden(kDataTypeField),
    Hidden(kCommandIdField),
    Field("Status", StatusField(12), "%s").With(Gate::High),
};
inline constexpr Row kAnswerHeadNoStatusLine[] = {
    Hidden(kSizeField),
    Hidden(kDataTypeField),
    Hidden(kCommandIdField),
    Hidden(StatusField(12)),
};

constexpr std::span<const Row> AnswerHead(StatusLine status) {
  switch (status) {
    case StatusLine::Always: return kAnswerHead;
    case StatusLine::High: return kAnswerHeadStatusHigh;
    case StatusLine::None: return kAnswerHeadNoStatusLine;
  }
  return kAnswerHead;
}

// ---- Results, errors and status changes (data types other than 0) ------------

struct ResultRule {
  std::int32_t data_type = 0;
  std::string_view name{};           // the message's own name
  std::string_view tag = "R";        // "R" result or error, "PR" raw result, "S" status change
  ConsoleColour colour = ConsoleColour::LightGreen;
  Row header{};                      // the header line (may carry a value)
  std::span<const Row> head{};       // printed whatever ShowMeasurements is: the result head, Status, count lines
  std::span<const Row> rows{};       // printed while ShowMeasurements is on
  const RecordBlock* records = nullptr; // printed after rows, while ShowMeasurements is on
  bool needs_reflector_pos = false;  // the whole message prints only while ShowReflectorPos is on
  std::uint16_t layout_size = 0;     // the size the layout needs when it is larger than its rows show
};

// The result head: packet size, data type and the status at offset 8, with
// its Status line or (the raw results that count measurements) without it.
inline constexpr Row kResultHead[] = {
    Hidden(kSizeField),
    Hidden(kDataTypeField),
    Field("Status", StatusField(8), "%s").With(Gate::Always),
};
inline constexpr Row kResultHeadNoStatusLine[] = {
    Hidden(kSizeField),
    Hidden(kDataTypeField),
    Hidden(StatusField(8)),
};
// The head of the messages that carry no result status.
inline constexpr Row kMessageHead[] = {
    Hidden(kSizeField),
    Hidden(kDataTypeField),
};

// ---- Compile-time checks of the tables ---------------------------------------
// Every message table is checked where it is defined: a value without a key, a
// key used for two values of one side, a conversion that does not fit the
// value's type and a format whose conversions do not match its values do not
// compile.

namespace registry_check {

constexpr bool IsKey(std::string_view key) {
  if (key.empty()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

// The conversions of a format, as letters: 'd' integers, 'f' reals, 's' texts.
struct Conversions {
  std::array<char, 8> kinds{};
  std::size_t count = 0;
};
constexpr Conversions ConversionsOf(std::string_view format) {
  Conversions result;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    if (i < format.size() && format[i] == '%') continue;
    if (i < format.size() && format[i] == '.') {
      ++i;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
    }
    while (i < format.size() && format[i] == 'l') ++i;
    if (i >= format.size() || result.count == result.kinds.size()) throw "bad conversion";
    result.kinds[result.count++] = format[i];
  }
  return result;
}

constexpr bool Fits(const Arg& arg, char conversion) {
  switch (arg.type) {
    case FieldType::I32: return conversion == 'd' || (conversion == 's' && arg.named);
    case FieldType::I16:
    case FieldType::RecordIndex: return conversion == 'd' && !arg.named;
    case FieldType::F32:
    case FieldType::F64: return conversion == 'f' && !arg.named;
    case FieldType::Text16:
    case FieldType::Version3: return conversion == 's' && !arg.named;
    case FieldType::Reserved: return false;  // never printed
  }
  return false;
}

constexpr void CheckRow(const Row& row) {
  for (const Arg& arg : row.Args()) {
    if (arg.type == FieldType::RecordIndex) continue;
    if (!IsKey(arg.key)) throw "a value without a key (or a key that is no identifier)";
    if (arg.named && arg.type != FieldType::I32) throw "a vocabulary on a value that is no i32";
    if (arg.type == FieldType::Text16 && arg.units == 0) throw "a text of no units";
  }
  if (row.gate == Gate::Never) {
    if (!row.format.empty() || !row.label.empty()) throw "a hidden row with a text";
    return;
  }
  const Conversions conversions = ConversionsOf(row.format);
  if (conversions.count != row.count) throw "conversions and values do not match";
  for (std::size_t i = 0; i < row.count; ++i)
    if (!Fits(row.args[i], conversions.kinds[i])) throw "a conversion that does not fit its value's type";
}

// Keys unique within one side (or one record); an echo repeats an earlier
// field exactly.
constexpr void CheckKeys(std::span<const Row> a, std::span<const Row> b = {}, std::span<const Row> c = {}) {
  const std::span<const Row> parts[] = {a, b, c};
  for (std::size_t p = 0; p < 3; ++p)
    for (std::size_t r = 0; r < parts[p].size(); ++r)
      for (const Arg& arg : parts[p][r].Args()) {
        if (arg.type == FieldType::RecordIndex) continue;
        bool found = false;
        for (std::size_t q = 0; q <= p; ++q)
          for (std::size_t s = 0; s < parts[q].size() && !(q == p && s >= r); ++s)
            for (const Arg& other : parts[q][s].Args()) {
              if (other.key != arg.key || other.echo) continue;
              if (!arg.echo) throw "a repeated key";
              if (other.offset != arg.offset || other.type != arg.type || other.named != arg.named)
                throw "an echo that is not its field";
              found = true;
            }
        if (arg.echo && !found) throw "an echo of no field";
      }
}

constexpr void CheckRows(std::span<const Row> rows) {
  for (const Row& row : rows) CheckRow(row);
}

constexpr void CheckBlock(const RecordBlock* block) {
  for (; block != nullptr; block = block->entries) {
    if (!IsKey(block->key)) throw "a record list without a key";
    CheckRows(block->rows);
    CheckKeys(block->rows);
  }
}

}  // namespace registry_check

// The checks of a whole group of rules; use as static_assert(Checked(kRules)).
consteval bool Checked(std::span<const CommandRule> rules) {
  for (const CommandRule& rule : rules) {
    if (!registry_check::IsKey(rule.name)) throw "a message without a name";
    registry_check::CheckRows(rule.command.rows);
    registry_check::CheckKeys(kCommandHead, rule.command.rows);
    registry_check::CheckRows(rule.answer.rows);
    registry_check::CheckKeys(AnswerHead(rule.answer.status), rule.answer.rows);
  }
  return true;
}
consteval bool Checked(std::span<const ResultRule> rules) {
  for (const ResultRule& rule : rules) {
    if (!registry_check::IsKey(rule.name)) throw "a message without a name";
    registry_check::CheckRow(rule.header);
    registry_check::CheckRows(rule.head);
    registry_check::CheckRows(rule.rows);
    registry_check::CheckKeys(std::span<const Row>(&rule.header, 1), rule.head, rule.rows);
    registry_check::CheckBlock(rule.records);
  }
  return true;
}

}  // namespace kesto
