#include "render/wireshark_tables.h"

#include <iterator>

#include <fmt/format.h>

#include "conversation/conversation.h"
#include "protocol/recogniser.h"
#include "protocol/registry.h"
#include "protocol/walk.h"

namespace kesto {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

}  // namespace

ShownNames DataTypeNames() {
  ShownNames shown{"DataType", "Unknown ", true, {{0, "Command/Answer"}}};
  for (const ResultRule* rule : Registry::Get().results()) shown.names.emplace_back(rule->data_type, rule->name);
  return shown;
}

ShownNames CommandNames() {
  ShownNames shown{"CommandId", "Unknown ", true, {}};
  for (const CommandRule* rule : Registry::Get().commands()) shown.names.emplace_back(rule->id, rule->name);
  return shown;
}

ShownNames StatusNames() {
  ShownNames shown{kResultStatus.name, kResultStatus.fallback, true, {}};
  for (const Name& name : kResultStatus.values) shown.names.emplace_back(name.value, name.text);
  return shown;
}

ShownBit BitOf(const FlagBit& bit) {
  ShownBit shown;
  shown.mask = ((bit.width == 32 ? 0u : (1u << bit.width)) - 1u) << bit.shift;
  const std::string_view set = Trimmed(bit.set);
  const std::string_view clear = Trimmed(bit.clear);
  shown.set = set.empty() ? "Set" : set;
  shown.clear = clear.empty() ? "Not set" : clear;
  return shown;
}

void AppendWithConstants(std::string& out, std::string_view text, std::string_view version) {
  fmt::format_to(std::back_inserter(out), fmt::runtime(text), fmt::arg("program", fmt::format("kesto-analyzer {}", version)),
                 fmt::arg("version", version), fmt::arg("min_size", Framing::kMinSize),
                 fmt::arg("max_size", Framing::kMaxSize), fmt::arg("port_a", kServerPort),
                 fmt::arg("port_b", kSecondServerPort), fmt::arg("size_at", kSizeField.offset),
                 fmt::arg("data_type_at", kDataTypeField.offset), fmt::arg("command_id_at", kCommandIdField.offset),
                 fmt::arg("data_type", kDataTypeField.key), fmt::arg("command_id", kCommandIdField.key),
                 fmt::arg("status_ok", kAllOK), fmt::arg("answer_timeout", ConversationOptions{}.answer_timeout / 1000));
}

}  // namespace kesto
