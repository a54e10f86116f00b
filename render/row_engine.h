#pragma once
// The one engine that prints the rows of the field registry as text.
#include <cstddef>
#include <span>

#include "protocol/message_rules.h"
#include "protocol/reader.h"
#include "render/text_format.h"

namespace kesto {

// Prints one row at base offset `base` (non-zero inside records and payloads).
void PrintRow(TextBuffer& out, const Reader& reader, const Row& row, std::size_t base, int record_index);

// Prints the rows whose gate is open; a row with Gate::Default takes
// `table_gate`. A field beyond the message end throws Truncated, after the
// lines before it have been written (never half a line).
void PrintRows(TextBuffer& out, const Reader& reader, std::span<const Row> rows, Gate table_gate, int detail_level,
               std::size_t base = 0, int record_index = 0);

// Prints the records that lie wholly inside the message; when N promises more
// than the message holds, throws Truncated with the size N needs. N <= 0 prints
// no record. `base` is the offset the block's offsets count from (the start of
// the enclosing record for nested entries).
void PrintRecords(TextBuffer& out, const Reader& reader, const RecordBlock& block, int detail_level,
                  std::size_t base = 0);

}  // namespace kesto
