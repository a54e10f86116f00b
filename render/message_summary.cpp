/*
 * Fills a MessageSummary from a message's shape in the registry, adding the status and event texts
 * whose values lie within the bytes present. The overload taking raw bytes finds the shape and
 * passes it to the other.
 */
#include "render/message_summary.h"

#include "protocol/vocabularies.h"
#include "protocol/walk.h"

namespace kesto {

MessageSummary SummarizeMessage(const Registry& registry, std::span<const std::uint8_t> message, bool to_server) {
  const Reader reader(message);
  // Too short for a head: the default summary, with listed false, is returned.
  if (!reader.Has(0, Framing::kHeadBytes)) return MessageSummary{};
  return SummarizeMessage(registry.Shape(reader, to_server), reader);
}

MessageSummary SummarizeMessage(const MessageShape& shape, const Reader& reader) {
  MessageSummary summary;
  summary.listed = shape.listed;
  summary.role = shape.role;
  summary.command = shape.role == Role::Command;
  summary.name = shape.name;
  summary.tag = shape.tag;
  summary.data_type = shape.data_type;
  summary.command_id = shape.command_id;
  // An unlisted message keeps its numbers but gets no status or short-end check.
  if (!shape.listed) return summary;
  if (shape.status != nullptr && reader.Has(shape.status->offset, 4)) {
    summary.status = reader.I32(shape.status->offset);
    summary.status_name = ValueText(*shape.status->vocabulary, *summary.status);
  }
  if (shape.event != nullptr && reader.Has(shape.event->offset, 4))
    summary.status_change = ValueText(*shape.event->vocabulary, reader.I32(shape.event->offset));
  summary.ends_short = EndsShort(shape, reader);
  return summary;
}

}  // namespace kesto
