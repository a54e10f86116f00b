#pragma once
// What a message is, in a few words: its role, tag and name, its data type
// and command id, its status, and whether it ends short of its layout.
// Filters and statistics work on this; the registry is the one source of it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/reader.h"
#include "protocol/registry.h"

namespace kesto {

struct MessageSummary {
  bool listed = false;            // a rule knows its data type (and command id)
  Role role = Role::Result;       // command, answer or result, by its head and direction
  std::string_view name;          // "GetSystemStatus", "SingleMeasResult"; empty when unlisted
  std::string_view tag;           // "C", "A", "PC", "PA", "R", "PR", "S"; empty when unlisted
  std::int32_t data_type = 0;
  std::int32_t command_id = 0;    // data type 0 only
  bool command = false;           // role == Role::Command
  std::optional<std::int32_t> status;  // the status of answers, results and errors
  std::string status_name;        // its text ("AllOK", "Error Number 7")
  std::string status_change;      // the event of a system status change ("KV_SSC_ServerStarted")
  bool ends_short = false;        // some field or record of its layout lies past its end
};

// Summarises one whole message that travelled `to_server`. Fields past the
// message's end are left out, never read.
MessageSummary SummarizeMessage(const Registry& registry, std::span<const std::uint8_t> message, bool to_server);
// The same for a message whose shape is known (a reader that needed it first).
MessageSummary SummarizeMessage(const MessageShape& shape, const Reader& message);

}  // namespace kesto
