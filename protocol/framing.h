#pragma once
// The framing of the protocol's messages, apart from the rest of the
// registry: all that the capture layer knows of the protocol is the Framing
// it is handed.
#include <cstddef>
#include <cstdint>
#include <span>

namespace kesto {

// How messages follow each other on a TCP stream: every message begins with
// its total size as a little-endian 32-bit count at offset 0, and the next
// message starts right behind it. A framer reads the size from the head,
// refuses a size outside the bounds, and judges a position it is not sure of
// (after lost bytes) by the whole 12-byte head.
class Registry;
struct Framing {
  static constexpr std::size_t kSizeBytes = 4;   // the size field, at offset 0
  static constexpr std::size_t kHeadBytes = 12;  // what Plausible() looks at
  static constexpr std::uint32_t kMinSize = 12;
  static constexpr std::uint32_t kMaxSize = 30000;

  const Registry* registry = nullptr;

  // The size field of the bytes at `head` (at least kSizeBytes of them).
  static std::uint32_t SizeOf(std::span<const std::uint8_t> head) {
    return static_cast<std::uint32_t>(head[0]) | (static_cast<std::uint32_t>(head[1]) << 8) |
           (static_cast<std::uint32_t>(head[2]) << 16) | (static_cast<std::uint32_t>(head[3]) << 24);
  }
  static constexpr bool SaneSize(std::uint32_t size) { return size >= kMinSize && size <= kMaxSize; }
  // Whether the 12 bytes at `head` can begin a message: a size in bounds, a
  // listed data type and, for commands and answers, a listed command id.
  bool Plausible(std::span<const std::uint8_t, kHeadBytes> head) const;
  // Whether the values a plausible head names (an answer's or a result's
  // status, a status change's event) are listed in their vocabularies. A
  // head read from other bytes (record values, a time counter) names none:
  // while framing is uncertain, such a head confirms nothing.
  bool NamesListedValues(std::span<const std::uint8_t, kHeadBytes> head) const;
  // The data type of the head at `head` (at least kHeadBytes bytes).
  static std::int32_t DataTypeOf(std::span<const std::uint8_t> head);
};

}  // namespace kesto
