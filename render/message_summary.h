#pragma once
// What a message is, in a few words: its name and tag as its header line
// shows them, its data type and command id, and its status. Filters and
// statistics work on this; the decoder's rules are the one source of it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "render/packet_decoder.h"

namespace kesto {

struct MessageSummary {
  bool listed = false;            // a rule knows its data type (and command id)
  std::string_view name;          // "GetSystemStatus", "SingleMeasResult"; empty when unlisted
  std::string_view tag;           // "C", "A", "PC", "PA", "R", "PR", "S"; empty when the header has none
  std::int32_t data_type = 0;
  std::int32_t command_id = 0;    // data type 0 only
  bool command = false;           // a command (to the server), not an answer
  std::optional<std::int32_t> status;  // the Status field of answers, results and errors
  std::string status_name;        // its text ("AllOK", "Error Number 7")
  std::string status_change;      // the event of a system status change ("KV_SSC_ServerStarted")
};

// Summarises one whole message as `decoder` would print it when it travelled
// `to_server`. Fields past the message's end are left out, never read.
MessageSummary SummarizeMessage(const PacketDecoder& decoder, std::span<const std::uint8_t> message,
                                bool to_server);

}  // namespace kesto
