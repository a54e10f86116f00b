#pragma once
// What both Wireshark dissectors (the Lua one and the C plugin) take from the
// registry in the same way: the head's value tables and the labels of a
// flag word's bits.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/vocabularies.h"

namespace kesto {

// A value table as a dissector shows it: value -> text, and the text of a
// value outside the table (the fallback, followed by the value when `number`).
struct ShownNames {
  std::string_view name;
  std::string_view fallback;
  bool number = true;
  std::vector<std::pair<std::int32_t, std::string_view>> names;
};

// The head's tables: the data types (0 for commands and answers), the
// command ids, the statuses.
ShownNames DataTypeNames();
ShownNames CommandNames();
ShownNames StatusNames();

// One bit field of a flag word: its mask in the 32-bit word and, for a single
// bit, the texts of set and clear.
struct ShownBit {
  std::uint32_t mask = 0;
  std::string_view set;
  std::string_view clear;
};
ShownBit BitOf(const FlagBit& bit);

// Appends `text` with the protocol's constants put in by name: {program}
// and {version} (this program's), {min_size} and {max_size} (the sizes a
// framer accepts), {port_a} and {port_b} (the server's), {size_at},
// {data_type_at} and {command_id_at} (the head's offsets), {data_type} and
// {command_id} (their keys), {status_ok}, {answer_timeout} (ms).
void AppendWithConstants(std::string& out, std::string_view text, std::string_view version);

}  // namespace kesto
