/*
 * Takes a message to the output in two ways: RenderMessage leaves the decoding and writing to the
 * decoder, while RenderJsonLine builds the whole line in a buffer of its own and emits it with one
 * Text call.
 */
#include "render/json_sink.h"
#include "render/output.h"
#include "render/packet_decoder.h"

namespace kesto {

void RenderMessage(const PacketDecoder& decoder, const DecodeContext& context, std::span<const std::uint8_t> message,
                   Output& output) {
  decoder.DecodeMessage(message, context, output);
}

void Output::RenderJsonLine(const PacketDecoder& decoder, const JsonLinePlace& place, std::string_view state,
                            std::uint64_t /*state_serial*/, std::span<const std::uint8_t> message) {
  JsonLineStart start;
  TextBuffer line;
  AppendMessageLine(line, start, decoder.registry(), place, state, message);
  Text(std::string_view(line.data(), line.size()));
}

}  // namespace kesto
