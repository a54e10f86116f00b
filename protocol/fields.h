#pragma once
// The fields of the registry: a value's wire type, offset, key and
// vocabulary (Arg), when a printed line shows it (Gate), and the printed
// line itself (Row), whose format is split where it is built.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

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

// The most bytes the printed text of one number takes: printf("%ld") of an
// i32 or i16 (a sign and up to 19 digits), and printf("%f") of a double
// (DBL_MAX has 309 integer digits). The split rows reserve this room.
inline constexpr std::size_t kIntRoom = 24;
inline constexpr std::size_t kFixedRoom = 400;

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
  // The status of one record of a result (a measurement's own status): a
  // status the message carries besides the one of its head.
  bool record_status = false;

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
  constexpr Arg AsRecordStatus() const {
    Arg copy = *this;
    copy.record_status = true;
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

}  // namespace kesto
