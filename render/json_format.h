#pragma once
// JSON rendering of decoded messages, from the same field registry as the
// text: every field a message holds, under its key, whatever the text's gates
// show. One message gives the members of one JSON object (the caller adds
// the braces and its own members: time, addresses, direction).
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/registry.h"
#include "render/text_format.h"

namespace kesto {

// The version of the JSON lines' layout, written as "schema".
inline constexpr int kJsonSchema = 2;

// Appends `"key":` (with the comma before it unless it is the object's first).
class JsonMembers {
 public:
  explicit JsonMembers(TextBuffer& out, bool first = true) : out_(out), first_(first) {}
  TextBuffer& Key(std::string_view key);
  TextBuffer& out() { return out_; }

 private:
  TextBuffer& out_;
  bool first_;
};

// A JSON string of UTF-8 text: quotes, backslashes and control characters
// escaped.
void AppendJsonString(TextBuffer& out, std::string_view text);
// A UTF-16 text of the protocol as a JSON string: up to its first zero unit,
// an unpaired surrogate as U+FFFD.
void AppendJsonUtf16(TextBuffer& out, std::span<const std::uint8_t> units);
// A real as the shortest text that reads back to the same double; the
// non-finite values as the strings "inf", "-inf" and "nan".
void AppendJsonReal(TextBuffer& out, double value);

// Appends the members of one whole message, as the registry's walk meets
// them: tag, data_type, command_id, name, size, status, fields, and for a
// message too short for its layout "event":"truncated" with the size it
// needs. A message without a rule gives "event":"unlisted-command" or
// "event":"unlisted-data-type". True when the message was too short for its
// layout.
bool AppendMessageJson(JsonMembers& members, const Registry& registry, std::span<const std::uint8_t> message,
                       bool to_server);

}  // namespace kesto
