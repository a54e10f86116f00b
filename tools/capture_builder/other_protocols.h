#pragma once
// Captures of what is not this protocol, for the tests of the recogniser:
// a document database's exchange (every message led by a 16-byte header of
// its size, request id, the id it replies to and an operation code: a
// little-endian length-framed protocol as this one is) and random bytes.
#include <cstdint>
#include <random>

#include "capture_builder/capture_builder.h"

namespace kesto::builder {

// One message of the database's wire protocol: the header (size,
// `request`, `reply_to`, `op_code`), then the flags, a section of kind 0 and
// a document of `document` bytes (its own size first, then names and values
// as letters, then its terminating zero).
Bytes DatabaseMessage(std::int32_t request, std::int32_t reply_to, std::int32_t op_code, std::size_t document,
                      std::mt19937_64& random);

// A client asking a database server on port 27017 `exchanges` questions,
// each answered: request ids counting from 1, the server's from 1 as well,
// documents of every size from small to a few kilobytes.
void WriteDocumentDatabaseExchange(FrameWriter& out, int exchanges, std::uint64_t seed = 1);

// A connection on port 6000 carrying `segments` segments of random bytes,
// of 12 to 1448 bytes, in both directions.
void WriteRandomStream(FrameWriter& out, int segments, std::uint64_t seed = 1);

}  // namespace kesto::builder
