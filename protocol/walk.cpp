#include "protocol/walk.h"

namespace kesto {
namespace {

// Whether a record of `block` at `base`, or a field of one, lies past the
// message's end: what a FieldWalker finds, worked out from the counts.
bool RecordsShort(const RecordBlock& block, const Reader& message, std::size_t base) {
  const std::size_t count_at = base + block.count_offset;
  if (!message.Has(count_at, 4)) return false;  // the count is a field of its own, found short there
  const std::int32_t count = message.I32(count_at);
  if (count <= 0) return false;
  const std::size_t first = base + block.start;
  const std::size_t reach = std::max<std::size_t>(block.size, RowsEnd(block.rows));
  if (block.entries == nullptr)  // then the last record decides
    return !message.Has(first + static_cast<std::size_t>(count - 1) * block.size, reach);
  for (std::int32_t k = 0; k < count; ++k) {
    const std::size_t at = first + static_cast<std::size_t>(k) * block.size;
    if (!message.Has(at, reach)) return true;
    if (RecordsShort(*block.entries, message, at)) return true;
  }
  return false;
}

}  // namespace

bool EndsShort(const MessageShape& shape, const Reader& message) {
  if (!shape.listed) return false;
  if (message.size() < shape.fields_end) return true;
  return shape.records != nullptr && RecordsShort(*shape.records, message, 0);
}

}  // namespace kesto
