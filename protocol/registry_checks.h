#pragma once
// Compile-time checks of the message tables. Every message table is checked
// where it is defined: a value without a key, a key used for two values of
// one side, a conversion that does not fit the value's type and a format
// whose conversions do not match its values do not compile.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "protocol/message_rules.h"

namespace kesto {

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
