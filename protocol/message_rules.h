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

#include "protocol/fields.h"
#include "protocol/reader.h"
#include "protocol/row_split.h"
#include "protocol/vocabularies.h"

namespace kesto {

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
  // The values are part of the session's state that results are measured
  // in (units, measurement mode, coordinate system): a Set command's take
  // effect when its answer says AllOK, a Get answer's report them.
  bool session_state = false;
};

// The same rule, its values marked as the session's state.
constexpr CommandRule WithSessionState(CommandRule rule) {
  rule.session_state = true;
  return rule;
}

// The head rows of a command or an answer: packet size, data type, command id
// and, for an answer, its Status line (gated as the side says). Their offsets
// count from the message start.
inline constexpr Arg kSizeField = I32(0, "Size").As(HeadField::Size);
inline constexpr Arg kDataTypeField = I32(4, "DataType").As(HeadField::DataType);
inline constexpr Arg kCommandIdField = I32(8, "CommandId").As(HeadField::CommandId);
constexpr Arg StatusField(std::uint16_t offset) { return Enum(offset, kResultStatus, "Status").As(HeadField::Status); }
// The measurement status at the start of every record of a counted result.
constexpr Arg RecordStatusField(std::uint16_t offset) {
  return Enum(offset, kMeasStatus, "MeasStatus").AsRecordStatus();
}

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

}  // namespace kesto
