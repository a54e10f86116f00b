/*
 * Boils a message down to a MessageSummary. The overload taking raw bytes finds the shape in the
 * registry and hands it to the other, which copies the message's identity, reads status and event
 * where they lie inside the message, and lets SummarizeRecords() count the record statuses.
 * RecordsHeld() bounds that count, so the loop over the records needs no check of its own.
 */
#include "render/message_summary.h"

#include <algorithm>

#include "protocol/vocabularies.h"
#include "protocol/walk.h"

namespace kesto {
namespace {

// The statuses of the records that lie wholly inside the message; a count
// that promises more records than the message holds counts those it holds.
void SummarizeRecords(const MessageShape& shape, const Reader& reader, MessageSummary& summary) {
  const RecordBlock& block = *shape.records;
  const std::size_t records = RecordsHeld(block, reader);
  if (records == 0) return;
  summary.records = static_cast<std::uint32_t>(records);
  summary.record_status = shape.record_status->vocabulary;
  for (std::size_t k = 0; k < records; ++k) {
    const std::int32_t status = reader.I32(block.start + k * block.size + shape.record_status->offset);
    if (IsAllOK(status)) continue;
    ++summary.records_not_ok;
    // A linear search keeps the order first met: AllOK, 5, 7, 5 gives records_not_ok 3 and the
    // pairs (5, 2), (7, 1).
    auto it = std::find_if(summary.record_statuses.begin(), summary.record_statuses.end(),
                           [&](const auto& entry) { return entry.first == status; });
    if (it == summary.record_statuses.end()) {
      summary.record_statuses.emplace_back(status, 1);
    } else {
      ++it->second;
    }
  }
}

}  // namespace

std::size_t RecordsHeld(const RecordBlock& block, const Reader& reader) {
  if (!reader.Has(block.count_offset, 4) || block.size == 0) return 0;
  const std::int32_t count = reader.I32(block.count_offset);
  // A negative count would turn into a huge one in the cast to std::size_t below.
  if (count <= 0) return 0;
  // The test keeps the unsigned subtraction from wrapping. With size 100, start 40 and records of
  // 16 bytes, 60 / 16 gives 3 whole records, so a count of 5 yields 3.
  const std::size_t held = reader.size() > block.start ? (reader.size() - block.start) / block.size : 0;
  return std::min<std::size_t>(static_cast<std::size_t>(count), held);
}

MessageSummary SummarizeMessage(const Registry& registry, std::span<const std::uint8_t> message, bool to_server) {
  const Reader reader(message);
  if (!reader.Has(0, Framing::kHeadBytes)) return MessageSummary{};
  // A listed message's shape is read where it stands, not copied.
  if (const MessageShape* shape = registry.Find(reader, to_server)) return SummarizeMessage(*shape, reader);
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
  if (!shape.listed) return summary;
  // The value and its vocabulary are set together, as StatusName() dereferences the vocabulary
  // whenever there is a status.
  if (shape.status != nullptr && reader.Has(shape.status->offset, 4)) {
    summary.status = reader.I32(shape.status->offset);
    summary.status_vocabulary = shape.status->vocabulary;
  }
  if (shape.event != nullptr && reader.Has(shape.event->offset, 4)) {
    summary.event = reader.I32(shape.event->offset);
    summary.event_vocabulary = shape.event->vocabulary;
  }
  summary.ends_short = EndsShort(shape, reader);
  // SummarizeRecords() dereferences both pointers unchecked.
  if (shape.record_status != nullptr && shape.records != nullptr) SummarizeRecords(shape, reader, summary);
  return summary;
}

}  // namespace kesto
