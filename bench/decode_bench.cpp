// Micro-benchmarks of the decode path: DecodeMessage per message kind, the
// frame path (parsing, TCP tracking, assembly, decoding, text output) per
// frame, and the number conversions. Each reports the heap allocations it
// made per item in steady state (see alloc_counter.h).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <pcap/pcap.h>

#include "alloc_counter.h"
#include "app/analyzer_settings.h"
#include "app/stream_output.h"
#include "capture/frame_parser.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "render/text_sink.h"
#include "capture_builder/capture_builder.h"
#include "render/text_format.h"

namespace kesto {
namespace {

using builder::Bytes;
using builder::MessageBuilder;

double Coordinate(int k, int axis) { return 2500.0 * std::cos(0.001 * k + axis) + 1e-4 * ((k * 7919) % 1000); }

Bytes SingleResult(int k) {
  MessageBuilder m = MessageBuilder::Result(2, 0);
  m.I32(0).I32(0);
  for (int i = 0; i < 3; ++i) m.F64(Coordinate(k, i));
  for (int i = 0; i < 14; ++i) m.F64(1e-5 * (1 + i));
  return m.Build();
}

Bytes MultiResult(int records) {
  MessageBuilder m = MessageBuilder::Result(3, 0);
  m.I32(records).I32(1).I32(0).F64(20.5).F64(1013.25).F64(45.0);
  for (int k = 0; k < records; ++k)
    m.I32(0).I32(k / 1000).I32(k % 1000).F64(Coordinate(k, 0)).F64(Coordinate(k, 1)).F64(Coordinate(k, 2));
  return m.Build();
}

Bytes ProbeContinuous(int records) {
  MessageBuilder m = MessageBuilder::Result(5, 0);
  m.I32(records).I32(3).I32(0).I32(1).I32(2).I32(1).I32(3).I32(0).F64(20.5).F64(1013.25).F64(45.0);
  for (int k = 0; k < records; ++k) {
    m.I32(0).I32(1).I32(0x10000).I32(k / 1000).I32(k % 1000);
    for (int i = 0; i < 23; ++i) m.F64(i < 3 ? Coordinate(k, i) : 1e-5 * i);
  }
  return m.Build();
}

Bytes StatusChange() { return MessageBuilder::OfType(8).I32(27).Build(); }
Bytes Command() { return MessageBuilder::Command(49).Build(); }
Bytes EnvironmentAnswer() { return MessageBuilder::Answer(21, 0).F64(20.5).F64(1013.25).F64(45.0).Build(); }

// Text goes nowhere, but every line is formatted and handed over.
struct NullOutput : Output {
  void SetColour(ConsoleColour) override {}
  void Text(std::string_view t) override {
    bytes += t.size();
    benchmark::DoNotOptimize(t.data());
  }
  void Console(std::string_view t) override { bytes += t.size(); }
  std::size_t bytes = 0;
};

void ReportAllocations(benchmark::State& state, std::uint64_t allocations, double items) {
  state.counters["allocs/item"] = benchmark::Counter(static_cast<double>(allocations) / items);
}

// DecodeMessage on one message kind: args are the kind and the detail level.
enum Kind { kSingle, kMulti1, kMulti10, kMulti100, kProbe10, kStatus, kCommand, kAnswer };

Bytes MessageOf(int kind) {
  switch (kind) {
    case kSingle: return SingleResult(3);
    case kMulti1: return MultiResult(1);
    case kMulti10: return MultiResult(10);
    case kMulti100: return MultiResult(100);
    case kProbe10: return ProbeContinuous(10);
    case kStatus: return StatusChange();
    case kCommand: return Command();
    default: return EnvironmentAnswer();
  }
}

void BM_DecodeMessage(benchmark::State& state) {
  const PacketDecoder decoder;
  const Bytes message = MessageOf(static_cast<int>(state.range(0)));
  NullOutput out;
  DecodeContext context;
  context.to_server = state.range(0) == kCommand;
  context.detail_level = static_cast<int>(state.range(1));
  for (int i = 0; i < 100; ++i) decoder.DecodeMessage(message, context, out);  // warm up
  out.bytes = 0;
  const std::uint64_t before = AllocationCount();
  for (auto _ : state) benchmark::DoNotOptimize(decoder.DecodeMessage(message, context, out));
  ReportAllocations(state, AllocationCount() - before, static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(out.bytes));  // text produced
}
BENCHMARK(BM_DecodeMessage)
    ->ArgNames({"kind", "detail"})
    ->ArgsProduct({{kSingle, kMulti1, kMulti10, kMulti100, kProbe10, kStatus, kCommand, kAnswer}, {1, 2}});

// The same as the program runs it: the text written in place into the
// console block of a StreamOutput, whose full blocks go to /dev/null.
void BM_DecodeIntoConsoleBlock(benchmark::State& state) {
  const PacketDecoder decoder;
  const Bytes message = MessageOf(static_cast<int>(state.range(0)));
  std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) {
    state.SkipWithError("no /dev/null");
    return;
  }
  {
    StreamOutput out(fileno(null), false);
    DecodeContext context;
    context.to_server = state.range(0) == kCommand;
    for (int i = 0; i < 100; ++i) decoder.DecodeMessage(message, context, out);  // warm up
    const std::uint64_t before = AllocationCount();
    for (auto _ : state) benchmark::DoNotOptimize(decoder.DecodeMessage(message, context, out));
    ReportAllocations(state, AllocationCount() - before, static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
  }
  std::fclose(null);
}
BENCHMARK(BM_DecodeIntoConsoleBlock)->ArgName("kind")->Arg(kMulti100)->Arg(kProbe10)->Arg(kCommand);

// A capture of a long result stream, built once and read into memory, so
// that the frame path is measured without the file reading.
struct Frames {
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<FrameHeader> headers;
  std::size_t messages = 0;
};

const Frames& StreamFrames() {
  static const Frames loaded = [] {
    const std::string path = (std::filesystem::temp_directory_path() / "kesto-bench-stream.pcap").string();
    Frames f;
    {
      builder::PcapWriter writer(path);
      builder::TcpSession s(writer, {{10, 0, 0, 2}, 40000}, {{10, 0, 0, 1}, 700});
      s.SetOptions(builder::TimestampOptions());
      s.Handshake();
      for (int k = 0; k < 4000; ++k) {
        s.ServerSends(k % 10 == 0 ? SingleResult(k) : MultiResult(1 + (k * 37) % 100), 1448);
        if (k % 2 == 0) s.ClientAcks();
        if (k % 25 == 0) s.ServerSends(StatusChange(), 1448);
        f.messages += k % 25 == 0 ? 2 : 1;
      }
    }
    std::string error;
    auto source = PcapSource::OpenFile(path, error);
    FrameHeader header;
    std::span<const std::uint8_t> frame;
    while (source && source->ReadNext(header, frame) == PcapSource::Next::Frame) {
      f.frames.emplace_back(frame.begin(), frame.end());
      f.headers.push_back(header);
    }
    std::filesystem::remove(path);
    return f;
  }();
  return loaded;
}

// The whole frame path per frame, into the program's own StreamOutput on
// /dev/null; args: detail level, network lines, measurement values.
void BM_FramePath(benchmark::State& state) {
  const Frames& f = StreamFrames();
  const PacketDecoder decoder;
  std::FILE* null = std::fopen("/dev/null", "w");
  AnalyzerSettings settings;
  settings.detail_level = static_cast<int>(state.range(0));
  settings.network_info = static_cast<int>(state.range(1));
  settings.show_measurements = static_cast<int>(state.range(2));
  StreamOutput output(fileno(null), false);
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    TextSink text(decoder, settings, output);
    Intake intake(text, settings, DLT_EN10MB, {kServerPort}, decoder.registry().framing());
    // The first frames set up the flow and its buffers; count the rest.
    const std::size_t warm = f.frames.size() / 10;
    for (std::size_t i = 0; i < warm; ++i) intake.OnFrame(f.headers[i], f.frames[i]);
    const std::uint64_t before = AllocationCount();
    for (std::size_t i = warm; i < f.frames.size(); ++i) intake.OnFrame(f.headers[i], f.frames[i]);
    allocations += AllocationCount() - before;
    intake.Finish();
  }
  output.Flush();
  std::fclose(null);
  const double frames = static_cast<double>(state.iterations() * f.frames.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(frames));
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations() * f.messages * 9 / 10));
  // The steady state allocates nothing: a message that did shows as an error.
  if (allocations != 0) state.SkipWithError("heap allocations while decoding the stream");
}
BENCHMARK(BM_FramePath)
    ->ArgNames({"detail", "net", "meas"})
    ->Args({1, 0, 1})
    ->Args({1, 1, 1})
    ->Args({2, 0, 1})
    ->Args({1, 0, 0})
    ->Unit(benchmark::kMillisecond);

// The frame path with measurement values off, each frame first copied into
// one buffer as the capture library hands frames over, so that the frame
// bytes are in the cache as they are when read from a file: the intake's own
// cost per frame, without the misses of frames spread over memory.
void BM_FramePathOneBuffer(benchmark::State& state) {
  const Frames& f = StreamFrames();
  const PacketDecoder decoder;
  std::FILE* null = std::fopen("/dev/null", "w");
  AnalyzerSettings settings;
  settings.network_info = 0;
  settings.show_measurements = 0;
  StreamOutput output(fileno(null), false);
  std::vector<std::uint8_t> buffer(1 << 16);
  for (auto _ : state) {
    TextSink text(decoder, settings, output);
    Intake intake(text, settings, DLT_EN10MB, {kServerPort}, decoder.registry().framing());
    for (std::size_t i = 0; i < f.frames.size(); ++i) {
      const std::size_t n = std::min(f.frames[i].size(), buffer.size());
      std::copy_n(f.frames[i].begin(), n, buffer.begin());
      intake.OnFrame(f.headers[i], std::span<const std::uint8_t>(buffer.data(), n));
    }
    intake.Finish();
  }
  output.Flush();
  std::fclose(null);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.frames.size()));
}
BENCHMARK(BM_FramePathOneBuffer);

// Frame parsing alone.
void BM_ParseFrame(benchmark::State& state) {
  const Frames& f = StreamFrames();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ParseFrame(f.frames[i], DLT_EN10MB));
    if (++i == f.frames.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseFrame);

// The number conversions: "%f" and friends on measurement-like values,
// against snprintf and std::to_chars; "%ld".
std::vector<double> Reals() {
  std::vector<double> v;
  for (int k = 0; k < 4096; ++k) v.push_back(k % 4 == 3 ? 1e-5 * (1 + k % 97) : Coordinate(k, k % 3));
  return v;
}

void BM_FixedOurs(benchmark::State& state) {
  const std::vector<double> values = Reals();
  const int precision = static_cast<int>(state.range(0));
  char out[kFixedRoom];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(WriteFixed(out, values[i], precision));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FixedOurs)->Arg(6)->Arg(8)->Arg(10);

void BM_FixedToChars(benchmark::State& state) {
  const std::vector<double> values = Reals();
  const int precision = static_cast<int>(state.range(0));
  char out[kFixedRoom];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::to_chars(out, out + sizeof out, values[i], std::chars_format::fixed, precision));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FixedToChars)->Arg(6)->Arg(8)->Arg(10);

void BM_FixedSnprintf(benchmark::State& state) {
  const std::vector<double> values = Reals();
  const int precision = static_cast<int>(state.range(0));
  char out[kFixedRoom];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%.*f", precision, values[i]));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FixedSnprintf)->Arg(6)->Arg(8)->Arg(10);

void BM_AppendInt(benchmark::State& state) {
  TextBuffer out;
  std::int64_t v = -5000;
  for (auto _ : state) {
    out.clear();
    AppendInt(out, v);
    benchmark::DoNotOptimize(out.data());
    v = v * 31 % 1000003;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendInt);

}  // namespace
}  // namespace kesto
