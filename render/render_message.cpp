#include "render/json_format.h"
#include "render/output.h"
#include "render/packet_decoder.h"
#include "render/printer.h"

namespace kesto {

void RenderMessage(const PacketDecoder& decoder, RenderForm form, const DecodeContext& context,
                   std::span<const std::uint8_t> message, Output& output) {
  if (form == RenderForm::Text) {
    decoder.DecodeMessage(message, context, output);
    return;
  }
  // The members follow the line's place, so each comes after a comma.
  Printer printer(output);
  JsonMembers members(printer.text(), false);
  AppendMessageJson(members, decoder.registry(), message, context.to_server);
}

}  // namespace kesto
