// Fuzz target: arbitrary bytes as a captured frame of every link type, and
// as a TCP stream of one direction, framed by the assembler and decoded
// under every display setting and as JSON. Built for
// libFuzzer with clang (-DKESTO_FUZZ=ON), and as a deterministic driver
// (fuzz_driver.cpp) that the test suite runs under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "capture/frame_parser.h"
#include "capture/stream_assembler.h"
#include "protocol/decoder_core.h"
#include "protocol/json_format.h"

namespace {

struct NullOutput : kesto::Output {
  void SetColour(kesto::ConsoleColour) override {}
  void Text(std::string_view t) override { bytes += t.size(); }
  void Console(std::string_view t) override { bytes += t.size(); }
  std::size_t bytes = 0;
};

struct Decode : kesto::MessageHandler {
  Decode(const kesto::PacketDecoder& d, NullOutput& o) : decoder(d), out(o) {}
  void OnMessage(std::span<const std::uint8_t> message) override {
    for (int level = 1; level <= 3; ++level)
      for (bool to_server : {false, true}) {
        kesto::DecodeContext context;
        context.to_server = to_server;
        context.detail_level = level;
        context.show_measurements = level != 3;
        decoder.DecodeMessage(message, context, out);
      }
    // The JSON rendering reads the same fields through the same reader.
    for (bool to_server : {false, true}) {
      kesto::TextBuffer json;
      kesto::JsonMembers members(json);
      kesto::AppendMessageJson(members, decoder, message, to_server);
      out.bytes += json.size();
    }
  }
  void OnFramingProblem() override {}
  void OnOverflow() override {}
  const kesto::PacketDecoder& decoder;
  NullOutput& out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The same bytes as a captured frame of every link type.
  for (int link : {kesto::kLinkEthernet, kesto::kLinkRaw, kesto::kLinkLinuxSll, kesto::kLinkLinuxSll2}) {
    if (const auto segment = kesto::ParseFrame(std::span<const std::uint8_t>(data, size), link)) {
      if (segment->payload.data() < data || segment->payload.data() + segment->payload.size() > data + size)
        __builtin_trap();  // the payload must lie inside the frame
    }
  }
  static const kesto::PacketDecoder decoder;
  NullOutput out;
  Decode handler(decoder, out);
  kesto::StreamAssembler assembler;
  // The first byte picks a segment size, so the same input is also framed
  // across segment boundaries.
  const std::size_t segment = size > 0 ? 1 + data[0] * 8u : 1;
  std::span<const std::uint8_t> rest(data, size);
  while (!rest.empty()) {
    const std::size_t n = rest.size() < segment ? rest.size() : segment;
    assembler.Feed(rest.first(n), handler);
    rest = rest.subspan(n);
  }
  return 0;
}
