#pragma once
// The text of a message: one PacketDecoder, stateless between messages,
// serves a whole run. It reads the registry's walk of each message and
// prints the header line, the Status line, the value lines the display
// switches let through and the common end of every message.
#include <cstdint>
#include <span>

#include "protocol/registry.h"
#include "render/decode_context.h"
#include "render/output.h"

namespace kesto {

class PacketDecoder {
 public:
  explicit PacketDecoder(const Registry& registry = Registry::Get()) : registry_(registry) {}

  // Decodes one whole message: `message` holds exactly its packet size bytes.
  // Returns the number of bytes the message occupies, which is its packet size.
  std::uint32_t DecodeMessage(std::span<const std::uint8_t> message, const DecodeContext& context,
                              Output& output) const;

  const Registry& registry() const { return registry_; }
  const CommandRule* FindCommand(std::int32_t id) const { return registry_.FindCommand(id); }
  const ResultRule* FindResult(std::int32_t data_type) const { return registry_.FindResult(data_type); }
  std::span<const CommandRule* const> commands() const { return registry_.commands(); }
  std::span<const ResultRule* const> results() const { return registry_.results(); }
  bool PlausibleHead(std::span<const std::uint8_t, 12> head) const { return registry_.framing().Plausible(head); }

 private:
  const Registry& registry_;
};

}  // namespace kesto
