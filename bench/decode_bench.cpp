// Throughput of the whole decode path on a long measurement stream: frame
// parsing, TCP tracking, stream assembly, decoding and text output.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "app/stream_output.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "capture_builder/capture_builder.h"

namespace kesto {
namespace {

using builder::Bytes;
using builder::MessageBuilder;

Bytes SingleResult(int k) {
  MessageBuilder m = MessageBuilder::Result(2, 0);
  m.I32(0).I32(0);
  for (int i = 0; i < 17; ++i) m.F64(1000.0 / (k + i + 1));
  return m.Build();
}

Bytes MultiResult(int records) {
  MessageBuilder m = MessageBuilder::Result(3, 0);
  m.I32(records).I32(1).I32(0).F64(20.5).F64(1013.25).F64(45.0);
  for (int k = 0; k < records; ++k) m.I32(0).I32(k).I32(k + 1).F64(1.5 * k).F64(-2.25 * k).F64(0.125 * k);
  return m.Build();
}

// A capture of `messages` results behind one connection, built once.
const std::string& StreamCapture() {
  static const std::string path = [] {
    std::string p = (std::filesystem::temp_directory_path() / "kesto-bench-stream.pcap").string();
    builder::PcapWriter writer(p);
    builder::TcpSession s(writer, {{10, 0, 0, 2}, 40000}, {{10, 0, 0, 1}, 700});
    s.Handshake();
    for (int k = 0; k < 20000; ++k) {
      s.ServerSends(k % 10 == 0 ? MultiResult(40) : SingleResult(k));
      s.ServerSends(MessageBuilder::OfType(8).I32(27).Build());
    }
    return p;
  }();
  return path;
}

// Discards output but still formats every line (the console is /dev/null).
void BM_DecodeCapture(benchmark::State& state) {
  const std::string& path = StreamCapture();
  const PacketDecoder decoder;
  std::FILE* null = std::fopen("/dev/null", "w");
  std::size_t frames = 0;
  for (auto _ : state) {
    std::string error;
    auto source = PcapSource::OpenFile(path, error);
    AnalyzerSettings settings;
    settings.detail_level = static_cast<int>(state.range(0));
    StreamOutput output(fileno(null), false);
    Intake intake(decoder, settings, output, source->link_type(), {kServerPort});
    FrameHeader header;
    std::span<const std::uint8_t> frame;
    while (source->ReadNext(header, frame) == PcapSource::Next::Frame) {
      intake.OnFrame(header, frame);
      ++frames;
    }
    intake.Finish();
  }
  std::fclose(null);
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}
BENCHMARK(BM_DecodeCapture)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The decoder alone on one message kind.
void BM_DecodeMessage(benchmark::State& state) {
  const PacketDecoder decoder;
  const Bytes message = state.range(0) == 0 ? SingleResult(3) : MultiResult(40);
  struct Null : Output {
    void SetColour(ConsoleColour) override {}
    void Text(std::string_view t) override { benchmark::DoNotOptimize(t.data()); }
    void Console(std::string_view) override {}
  } out;
  const DecodeContext context;
  for (auto _ : state) benchmark::DoNotOptimize(decoder.DecodeMessage(message, context, out));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_DecodeMessage)->Arg(0)->Arg(1);

}  // namespace
}  // namespace kesto
