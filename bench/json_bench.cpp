// JSON lines against text on the same long capture: the whole path (frame
// parsing, TCP tracking, assembly) with either sink, output discarded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "app/analyzer_settings.h"
#include "app/stream_output.h"
#include "capture/intake.h"
#include "render/json_sink.h"
#include "capture/pcap_source.h"
#include "render/text_sink.h"
#include "capture_builder/capture_builder.h"

namespace kesto {
namespace {

using builder::Bytes;
using builder::MessageBuilder;

// A measurement session: results of one and of many measurements, position
// results, status changes, and command/answer pairs between them.
// The capture's file, removed when the benchmark program ends.
struct TemporaryFile {
  std::string path;
  ~TemporaryFile() { std::filesystem::remove(path); }
};

// The capture is built on the first call, by the initialiser of a function-local static; later
// calls return the same path, so both benchmarks read identical frames.
const std::string& SessionCapture() {
  static const TemporaryFile file{[] {
    std::string p = (std::filesystem::temp_directory_path() / "kesto-bench-json.pcap").string();
    builder::PcapWriter writer(p);
    builder::TcpSession s(writer, {{10, 0, 0, 2}, 40000}, {{10, 0, 0, 1}, 700});
    s.Handshake();
    // Each round sends five messages and every tenth round one more, so the session carries 20000
    // * 5 + 2000 = 102000 messages.
    for (int k = 0; k < 20000; ++k) {
      MessageBuilder single = MessageBuilder::Result(2, 0);
      single.I32(0).I32(0);
      // The divisor is at least 1. Round 0 starts with 1000, 500 and 333.33..., so the sinks also
      // format values without a short decimal form.
      for (int i = 0; i < 17; ++i) single.F64(1000.0 / (k + i + 1));
      s.ServerSends(single.Build());
      if (k % 10 == 0) {
        MessageBuilder multi = MessageBuilder::Result(3, 0);
        // The leading 40 equals the number of records the loop below appends; change both
        // together.
        multi.I32(40).I32(1).I32(0).F64(20.5).F64(1013.25).F64(45.0);
        for (int r = 0; r < 40; ++r) multi.I32(0).I32(r).I32(r + 1).F64(1.5 * r).F64(-2.25 * r).F64(0.125 * r);
        s.ServerSends(multi.Build());
      }
      MessageBuilder pos = MessageBuilder::Result(7, 0);
      pos.F64(k * 0.001).F64(-k * 0.002).F64(1.25);
      s.ServerSends(pos.Build());
      s.ClientSends(MessageBuilder::Command(21).Build());
      s.ServerSends(MessageBuilder::Answer(21, 0).F64(20.5).F64(1013.25).F64(45.0).Build());
      s.ServerSends(MessageBuilder::OfType(8).I32(27).Build());
    }
    return p;
  }()};
  return file.path;
}

void Run(benchmark::State& state, bool json) {
  // Fetched before the timed loop, so that building the capture is not measured.
  const std::string& path = SessionCapture();
  const PacketDecoder decoder;
  std::FILE* null = std::fopen("/dev/null", "w");
  std::size_t messages_bytes = 0;
  for (auto _ : state) {
    std::string error;
    // Source, sinks and intake are made anew in each iteration, so that every pass reads from the
    // first frame without state of the pass before; their set-up is part of the measured time.
    auto source = PcapSource::OpenFile(path, error);
    AnalyzerSettings settings;
    settings.detail_level = 2;
    settings.network_info = 0;
    StreamOutput output(fileno(null), false);
    // Both sinks are constructed whichever one is measured, so their set-up weighs equally on both
    // results.
    TextSink text(decoder, settings, output);
    JsonSink lines(decoder, output);
    Intake intake(json ? static_cast<MessageSink&>(lines) : text, settings, source->link_type(), {kServerPort},
                  decoder.registry().framing());
    FrameHeader header;
    std::span<const std::uint8_t> frame;
    while (source->ReadNext(header, frame) == PcapSource::Next::Frame) {
      intake.OnFrame(header, frame);
      // Counts whole frames as read, not message bytes, summed over all iterations because
      // SetBytesProcessed takes the total.
      messages_bytes += frame.size();
    }
    intake.Finish();
  }
  std::fclose(null);
  state.SetBytesProcessed(static_cast<std::int64_t>(messages_bytes));
}

void BM_SessionText(benchmark::State& state) { Run(state, false); }
void BM_SessionJson(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_SessionText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kesto
