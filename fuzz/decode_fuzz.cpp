// Fuzz target: the whole intake. The input is a sequence of captured frames
// (fuzz_input.h) that go through frame parsing, the flow table, TCP sequence
// tracking, the assembler of each direction, the conversation (pairing,
// output kept back, corrections of guesses) and the decoder, under the
// display switches, link type, mode and table bounds the input chooses, as
// text and as JSON lines. Every frame is also parsed as a frame of every link
// type. Built for
// libFuzzer with clang (-DKESTO_FUZZ=ON), and as a deterministic driver
// (fuzz_driver.cpp) that the test suite runs under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "capture/capture_switches.h"
#include "capture/display_switches.h"
#include "capture/frame_parser.h"
#include "capture/intake.h"
#include "conversation/conversation.h"
#include "protocol/recogniser.h"
#include "render/json_sink.h"
#include "render/message_summary.h"
#include "render/text_sink.h"
#include "render/packet_decoder.h"

namespace {

struct NullOutput : kesto::Output {
  void SetColour(kesto::ConsoleColour) override {}
  void Text(std::string_view t) override { bytes += t.size(); }
  void Console(std::string_view t) override { bytes += t.size(); }
  std::size_t bytes = 0;
};

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Every segment, message and event to both renderings.
struct BothSinks : kesto::MessageSink, kesto::ConversationListener {
  BothSinks(const kesto::PacketDecoder& decoder, const kesto::DisplaySwitches& display, NullOutput& out)
      : text(decoder, display, out), json(decoder, out) {}
  void OnSegment(const kesto::MessageContext& c, const kesto::TcpSegment& s) override {
    text.OnSegment(c, s);
    json.OnSegment(c, s);
  }
  void OnMessage(const kesto::MessageContext& c, std::span<const std::uint8_t> m) override {
    text.OnMessage(c, m);
    json.OnMessage(c, m);
    // The summary behind --only and --stats, the records' statuses too.
    const kesto::MessageSummary summary = kesto::SummarizeMessage(kesto::Registry::Get(), m, c.to_server);
    if (summary.records_not_ok > summary.records) __builtin_trap();
  }
  void OnEvent(const kesto::MessageContext& c, const kesto::StreamEvent& e) override {
    text.OnEvent(c, e);
    json.OnEvent(c, e);
  }
  void OnConnection(const kesto::MessageContext& c, const kesto::ConnectionEvent& e) override {
    text.OnConnection(c, e);
    json.OnConnection(c, e);
  }
  void OnUnanswered(const kesto::MessageContext& c, const kesto::UnansweredCommand& u) override {
    text.OnUnanswered(c, u);
    json.OnUnanswered(c, u);
  }
  void OnSessionState(const kesto::MessageContext& c, std::uint64_t stream, const kesto::SessionState& state) override {
    text.OnSessionState(c, stream, state);
  }
  kesto::TextSink text;
  kesto::JsonSink json;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const kesto::PacketDecoder decoder;
  static constexpr int kLinks[] = {kesto::kLinkEthernet, kesto::kLinkRaw, kesto::kLinkLinuxSll,
                                   kesto::kLinkLinuxSll2};
  kesto::DisplaySwitches display;
  display.network_info = data[0] & 1;
  display.detail_level = std::max(1, (data[0] >> 1) & 3);
  display.show_measurements = (data[0] >> 3) & 1;
  display.show_reflector_pos = (data[0] >> 4) & 1;
  // Bit 5 of the first byte chose the log file when the text sink drew the
  // progress dots; the dots are the shell's now (app/progress_dots.h).
  kesto::CaptureSwitches capture;
  capture.mode = (data[1] & 1) != 0 ? kesto::CaptureMode::Live : kesto::CaptureMode::FromDump;
  const int link = kLinks[data[0] >> 6];
  std::vector<std::uint16_t> ports;
  if ((data[1] & 4) == 0) ports = {kesto::kServerPort};
  if ((data[1] & 4) == 0 && (data[1] & 2) != 0) ports.push_back(kesto::kSecondServerPort);
  NullOutput out;
  BothSinks sinks(decoder, display, out);
  // The conversation under the bounds the input chooses: small ones reach
  // every way of giving up and cutting loose.
  kesto::ConversationOptions talk;
  talk.evidence_frames = 1024;
  talk.hold = (data[1] & 16) != 0;
  talk.release_overdue = capture.mode == kesto::CaptureMode::Live;
  talk.answer_timeout = (data[1] & 32) != 0 ? 2'000 : 5'000'000;
  if ((data[1] & 64) != 0) {
    talk.max_waiting = 8;
    talk.max_connections = 4;
    talk.max_held_items = 16;
    talk.max_held_bytes = 4096;
  }
  kesto::Conversation conversation(decoder.registry(), sinks, &sinks, talk);
  // Read unfiltered (no ports), a segment to port 700 or 800 carries a command.
  const std::vector<std::uint16_t> server_ports =
      ports.empty() ? std::vector<std::uint16_t>{kesto::kServerPort, kesto::kSecondServerPort} : ports;
  kesto::Intake intake(conversation, capture, link, ports, decoder.registry().framing(), server_ports);
  if ((data[1] & 8) != 0) {
    kesto::FlowLimits small;
    small.max_directions = 4;
    small.max_bytes_held = 40000;
    small.idle_timeout = 5'000'000;
    small.close_linger = 100'000;
    intake.SetFlowLimits(small);
  }
  kesto::FrameHeader header;
  header.seconds = 1700000000;
  std::size_t at = 2;
  while (size - at >= 4) {
    const std::uint16_t field = Le16(data + at);
    const std::uint16_t step = Le16(data + at + 2);
    at += 4;
    std::size_t cut = 0;
    if ((field & 0x8000) != 0 && size - at >= 2) {
      cut = Le16(data + at);
      at += 2;
    }
    const std::size_t length = std::min<std::size_t>(field & 0x7FFF, size - at);
    const std::span<const std::uint8_t> frame(data + at, length);
    at += length;
    header.length = static_cast<std::uint32_t>(cut > 0 ? length + cut : 0);
    const std::int64_t micros = (step & 0x8000) != 0 ? std::int64_t{step & 0x7FFF} * 1'000'000 : std::int64_t{step} * 16;
    const std::int64_t t = header.seconds * 1'000'000 + header.microseconds + micros;
    header.seconds = t / 1'000'000;
    header.microseconds = static_cast<std::int32_t>(t % 1'000'000);
    for (int other : kLinks) {
      if (const auto segment = kesto::ParseFrame(frame, other, header.length)) {
        if (segment->payload.data() < frame.data() || segment->payload.data() + segment->payload.size() > frame.data() + frame.size())
          __builtin_trap();  // the payload must lie inside the frame
        // The recogniser of other ports reads any payload within its bounds.
        for (const bool to_server : {true, false})
          (void)kesto::Recognise(kesto::Registry::Get(), segment->payload, to_server);
      }
    }
    kesto::MessageContext now;
    now.time = header;
    conversation.Tick(now);
    intake.OnFrame(header, frame);
    if ((data[1] & 128) != 0 && (step & 1) != 0) conversation.SettleGuesses();  // a pipe that pauses
  }
  intake.Finish();
  conversation.Finish(kesto::MessageContext{});
  return 0;
}
