#pragma once
// The decoder core: the message head, dispatch on DataType and CommandId,
// the direction rule, header and Status lines and the common end of every
// message. One PacketDecoder, stateless between messages, serves a whole run.
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/decode_context.h"
#include "protocol/message_rules.h"
#include "protocol/output.h"

namespace kesto {

// Offsets of the message head.
inline constexpr std::size_t kPacketSizeOffset = 0;
inline constexpr std::size_t kDataTypeOffset = 4;
inline constexpr std::size_t kCommandIdOffset = 8;
inline constexpr std::size_t kAnswerStatusOffset = 12;

// Message sizes a framer accepts.
inline constexpr std::uint32_t kMinMessageSize = 12;
inline constexpr std::uint32_t kMaxMessageSize = 30000;

class PacketDecoder {
 public:
  PacketDecoder();

  // Decodes one whole message: `message` holds exactly its packet size bytes.
  // Returns the number of bytes the message occupies, which is its packet size.
  std::uint32_t DecodeMessage(std::span<const std::uint8_t> message, const DecodeContext& context,
                              Output& output) const;

  // Whether the first 12 bytes of a stream position can begin a message: a
  // size the framer accepts, a listed data type and, for commands and
  // answers, a listed command id.
  bool PlausibleHead(std::span<const std::uint8_t, 12> head) const;

  const CommandRule* FindCommand(std::int32_t id) const;
  const ResultRule* FindResult(std::int32_t data_type) const;

  // Every rule, in id and data type order: the registry for its other consumers.
  std::span<const CommandRule* const> commands() const { return commands_; }
  std::span<const ResultRule* const> results() const { return results_; }

 private:
  std::vector<const CommandRule*> commands_;  // sorted by id
  std::vector<const ResultRule*> results_;    // sorted by data type
};

}  // namespace kesto
