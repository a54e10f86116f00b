#pragma once
// The row splitting cache: a row's printf-style format is split into its
// conversions when the row is built (at compile time), with each value's kind
// and the room the line needs, so that printing a row parses nothing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "protocol/fields.h"

namespace kesto {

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

}  // namespace kesto
