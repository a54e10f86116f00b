#pragma once
// Whether the bytes a TCP connection begins with are this protocol's, on a
// port that is not a server port: evidence from the registry alone. A
// direction's first data must begin with a head that names a listed data
// type (and, for data type 0, a listed command id), with a size that
// message can have (its layout's; a record count's; an answer's bare head),
// with a listed status or event where the head carries one, and, where the
// bytes go on past that message, with a second head that passes the same
// tests. Other length-framed protocols (a database's wire header of size,
// request id, reply id and operation code) and random bytes fail one of
// them. The program's search for a server on another port and the
// generated dissector's heuristic judge by these rules.
#include <cstdint>
#include <span>

#include "protocol/registry.h"

namespace kesto {

enum class Recognition : std::uint8_t {
  Yes,   // this protocol's
  No,    // not this protocol's
  More,  // too few bytes to tell (less than a head)
};

// The message sizes a shape allows.
struct SizeRule {
  std::uint32_t exact = 0;       // the layout's size (0: the records decide)
  std::uint32_t bare_head = 0;   // an answer may be its head alone (with a status other than AllOK)
  // Records: the size is start + count * stride, the count an i32 at count_offset.
  std::uint32_t start = 0;
  std::uint32_t stride = 0;
  std::uint32_t count_offset = 0;
};
SizeRule SizeRuleOf(const MessageShape& shape);

// Judges the first bytes of one direction of a connection; `to_server`:
// they travelled to the server's side.
Recognition Recognise(const Registry& registry, std::span<const std::uint8_t> bytes, bool to_server);

}  // namespace kesto
