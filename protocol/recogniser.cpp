#include "protocol/recogniser.h"

#include "protocol/vocabularies.h"

namespace kesto {
namespace {

// The size of the message at `bytes` fits its shape; `bytes` holds at least its head.
bool SizeFits(const MessageShape& shape, const Reader& message, std::uint32_t size) {
  const SizeRule rule = SizeRuleOf(shape);
  if (rule.bare_head != 0 && size == rule.bare_head) return true;
  if (rule.stride == 0) return size == rule.exact;
  if (size < rule.start || (size - rule.start) % rule.stride != 0) return false;
  if (!message.Has(rule.count_offset, 4)) return true;  // the count is not in the bytes at hand
  const std::int32_t count = message.I32(rule.count_offset);
  return count >= 0 && size == rule.start + static_cast<std::uint64_t>(count) * rule.stride;
}

// A listed value where the head (or the bytes at hand) carry the status or event.
bool ValueListed(const Arg* arg, const Reader& message) {
  if (arg == nullptr || arg->vocabulary == nullptr || !message.Has(arg->offset, 4)) return true;
  return !FindName(arg->vocabulary->values, message.I32(arg->offset)).empty();
}

// The message at the start of `bytes`: 0 when it is not this protocol's,
// else its size.
std::uint32_t Judge(const Registry& registry, std::span<const std::uint8_t> bytes, bool to_server) {
  const Reader head(bytes);
  const std::uint32_t size = Framing::SizeOf(bytes);
  if (!Framing::SaneSize(size)) return 0;
  const MessageShape* shape = registry.Find(head, to_server);
  if (shape == nullptr) return 0;
  // A command travels to the server, an answer from it; a result never to it.
  if (shape->role == Role::Result && to_server) return 0;
  const Reader message(bytes.first(std::min<std::size_t>(bytes.size(), size)));
  if (!SizeFits(*shape, message, size)) return 0;
  if (!ValueListed(shape->status, message) || !ValueListed(shape->event, message)) return 0;
  // A bare answer head says something went wrong.
  const SizeRule rule = SizeRuleOf(*shape);
  if (rule.bare_head != 0 && size == rule.bare_head && size != rule.exact && shape->status != nullptr &&
      message.Has(shape->status->offset, 4) && IsAllOK(message.I32(shape->status->offset)))
    return 0;
  return size;
}

}  // namespace

SizeRule SizeRuleOf(const MessageShape& shape) {
  SizeRule rule;
  if (shape.records != nullptr) {
    rule.start = shape.records->start;
    rule.stride = shape.records->size;
    rule.count_offset = shape.records->count_offset;
    return rule;
  }
  rule.exact = static_cast<std::uint32_t>(shape.layout_size);
  if (shape.role == Role::Answer) rule.bare_head = kAnswerPayload;
  return rule;
}

Recognition Recognise(const Registry& registry, std::span<const std::uint8_t> bytes, bool to_server) {
  if (bytes.size() < Framing::kHeadBytes) return Recognition::More;
  const std::uint32_t first = Judge(registry, bytes, to_server);
  if (first == 0) return Recognition::No;
  // Where the bytes go on, the next message must begin where this one ends.
  if (bytes.size() >= first + Framing::kHeadBytes && Judge(registry, bytes.subspan(first), to_server) == 0)
    return Recognition::No;
  return Recognition::Yes;
}

}  // namespace kesto
