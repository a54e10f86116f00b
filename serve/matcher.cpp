#include "serve/matcher.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "protocol/vocabularies.h"

namespace kesto {

std::string_view MatchName(Match match) {
  switch (match) {
    case Match::Replayed:
      return "replayed";
    case Match::Nearest:
      return "nearest";
    case Match::NotRecorded:
      return "not-recorded";
  }
  return "";
}

Matcher::Matcher(const Recording& recording, std::size_t script) {
  order_.push_back(&recording.connections[script]);
  for (std::size_t i = 0; i < recording.connections.size(); ++i)
    if (i != script) order_.push_back(&recording.connections[i]);
  position_ = order_.front()->start_time;
}

std::optional<Plan> Matcher::Exact(std::span<const RecordedConnection* const> connections,
                                   const std::pair<std::int32_t, std::string>& key, bool own) {
  // The next one of the same id and parameters not used yet.
  for (const RecordedConnection* connection : connections) {
    const auto found = connection->by_key.find(key);
    if (found == connection->by_key.end()) continue;
    std::size_t& used = used_[{connection, key}];
    if (used >= found->second.size()) continue;
    Plan plan;
    plan.match = Match::Replayed;
    plan.connection = connection;
    plan.command = &connection->commands[found->second[used++]];
    // The end of another client's connection is not this one's.
    plan.ends = own && plan.command->end != RecordedEnd::None;
    position_ = connection->messages[plan.command->message].time;
    return plan;
  }
  // All used: the last answered one again (or the last one, unanswered).
  for (const RecordedConnection* connection : connections) {
    const auto found = connection->by_key.find(key);
    if (found == connection->by_key.end()) continue;
    Plan plan;
    plan.match = Match::Replayed;
    plan.repeated = true;
    plan.connection = connection;
    plan.command = &connection->commands[found->second.back()];
    for (auto at = found->second.rbegin(); at != found->second.rend(); ++at) {
      if (connection->commands[*at].answer) {
        plan.command = &connection->commands[*at];
        break;
      }
    }
    return plan;
  }
  return std::nullopt;
}

Plan Matcher::Match(const Registry& registry, std::span<const std::uint8_t> command) {
  const auto key = CommandKey(registry, command);
  // The script first, its repeats included; the other connections only for
  // what the script never had.
  if (std::optional<Plan> own = Exact(std::span(order_).first(1), key, true)) return *own;
  if (std::optional<Plan> other = Exact(std::span(order_).subspan(1), key, false)) return *other;
  Plan plan;
  // The same id with other parameters: the answered one nearest in time.
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (const RecordedConnection* connection : order_) {
    const auto found = connection->by_id.find(key.first);
    if (found == connection->by_id.end()) continue;
    for (const std::size_t index : found->second) {
      const RecordedCommand& candidate = connection->commands[index];
      const std::int64_t distance = std::abs(connection->messages[candidate.message].time - position_) +
                                    (candidate.answer ? 0 : std::numeric_limits<std::int64_t>::max() / 2);
      if (distance < best) {
        best = distance;
        plan.match = Match::Nearest;
        plan.connection = connection;
        plan.command = &candidate;
      }
    }
  }
  return plan;
}

std::vector<std::uint8_t> NotRecordedAnswer(const Registry& registry, std::span<const std::uint8_t> command) {
  const std::int32_t id = CommandKey(registry, command).first;
  // The head of every answer is the same: the status of any rule's answer
  // stands where this one's does.
  const CommandRule* rule = registry.FindCommand(id);
  const MessageShape shape = registry.ShapeOf(rule != nullptr ? *rule : *registry.commands().front(), Role::Answer);
  const std::size_t status_end = shape.status->End();
  std::vector<std::uint8_t> answer(std::max(rule != nullptr ? shape.layout_size : status_end, status_end), 0);
  // Size, data type and id as the command has them.
  std::memcpy(answer.data(), command.data(), std::min<std::size_t>(Framing::kHeadBytes, command.size()));
  auto put = [&](std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) answer[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put(0, static_cast<std::uint32_t>(answer.size()));
  for (const Name& name : kResultStatus.values)
    if (name.text == kNotRecordedStatus) put(shape.status->offset, static_cast<std::uint32_t>(name.value));
  return answer;
}

}  // namespace kesto
