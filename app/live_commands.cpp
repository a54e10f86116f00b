#include "app/live_commands.h"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "app/capture_loop.h"
#include "app/stream_output.h"
#include "app/version.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

namespace kesto {
namespace {

// After a stop, frames already captured may still sit in a buffer block the
// kernel hands over only when its read timeout expires: wait that long for
// them, so that nothing seen before the stop is lost.
constexpr int kDrainWaitMs = kReadTimeoutMs + 500;
constexpr int kDrainLimitMs = 2 * kReadTimeoutMs + 1000;

void Say(const std::string& text) { std::fputs(text.c_str(), stderr); }

std::unique_ptr<PcapSource> OpenFiltered(const CommandLine& options) {
  std::string error;
  auto source = PcapSource::OpenLive(options.interface_name, error);
  if (!source) {
    Say(fmt::format("{}: cannot open {}: {}\n", kProgramName, options.interface_name, error));
    return nullptr;
  }
  if (!LinkTypeSupported(source->link_type())) {
    Say(fmt::format("{}: {}: link-layer type {} carries no IPv4 frames this program can read\n", kProgramName,
                    options.interface_name, source->link_type()));
    return nullptr;
  }
  std::uint32_t netmask = DefaultNetmask();
  std::string list_error;
  if (const auto list = ListInterfaces(list_error)) {
    for (const Interface& entry : *list)
      if (entry.name == options.interface_name && entry.netmask) netmask = *entry.netmask;
  }
  const std::string filter = options.port800 ? "tcp port 700 or tcp port 800" : "tcp port 700";
  bool compile_failed = false;
  if (!source->SetFilter(filter, netmask, error, compile_failed)) {
    Say(fmt::format("{}: {}: cannot set the filter \"{}\": {}\n", kProgramName, options.interface_name, filter,
                    error));
    return nullptr;
  }
  source->SetNonBlocking();
  return source;
}

// Pumps `dispatch` until a stop signal, then drains what was captured before it.
void RunUntilStopped(const PcapSource& source, const std::function<int(int)>& dispatch,
                     const std::function<void()>& after_pass) {
  WatchStopSignals();
  DeferStops(true);
  const int fd = source.selectable_fd();
  bool failed = false;
  while (StopSignal() == 0 && !failed) {
    const Pump pump = PumpWaiting(dispatch);
    after_pass();
    failed = pump == Pump::Failed || pump == Pump::Exhausted;
    if (pump == Pump::Busy) continue;
    WaitReadable(failed ? -1 : fd, failed ? -1 : IdleWaitMs(source));
  }
  if (failed) return;
  const std::int64_t until = SteadyMilliseconds() + kDrainLimitMs;
  while (SteadyMilliseconds() < until) {
    const Pump pump = PumpWaiting(dispatch);
    after_pass();
    if (pump == Pump::Busy) continue;
    if (pump != Pump::Idle || !WaitReadable(fd, kDrainWaitMs, true)) break;
  }
}

void ReportDropped(const PcapSource& source) {
  if (const auto dropped = source.DroppedFrames())
    Say(fmt::format("{}: {} frames dropped by the capture\n", kProgramName, *dropped));
}

}  // namespace

int ListInterfacesCommand() {
  std::string error;
  const auto list = ListInterfaces(error);
  if (!list) {
    Say(fmt::format("{}: Error in pcap_findalldevs: {}\n", kProgramName, error));
    return 1;
  }
  int i = 0;
  for (const Interface& entry : *list) {
    std::string line = fmt::format("{} : {}", ++i, entry.name);
    if (!entry.description.empty()) line += fmt::format(" ({})", entry.description);
    std::puts(line.c_str());
  }
  return 0;
}

int DecodeLiveCommand(const CommandLine& options) {
  const auto source = OpenFiltered(options);
  if (!source) return 1;
  AnalyzerSettings settings = SettingsFrom(options);
  settings.mode = CaptureMode::Live;
  StreamOutput output(1, UseColours(options.colour, 1));
  const PacketDecoder decoder;
  Intake intake(decoder, settings, output, source->link_type(), WatchedPorts(options.port800));
  Say(fmt::format("{}: listening on {}\n", kProgramName, options.interface_name));
  const PcapSource::FrameCallback on_frame = [&](const FrameHeader& header, std::span<const std::uint8_t> frame) {
    intake.OnFrame(header, frame);
  };
  RunUntilStopped(
      *source, [&](int max) { return source->Dispatch(max, on_frame); },
      [&] {
        intake.Tick();
        output.Flush();
      });
  intake.Finish();
  output.Flush();
  ReportDropped(*source);
  return 0;
}

int WriteLiveCommand(const CommandLine& options) {
  const auto source = OpenFiltered(options);
  if (!source) return 1;
  std::string error;
  const auto dump = DumpFile::Open(*source, options.write_file, error);
  if (!dump) {
    Say(fmt::format("{}: cannot create {}: {}\n", kProgramName, options.write_file, error));
    return 1;
  }
  Say(fmt::format("{}: listening on {}, writing {}\n", kProgramName, options.interface_name, options.write_file));
  const std::function<void()> each = [] {};
  RunUntilStopped(
      *source, [&](int max) { return dump->Dispatch(*source, max, each); }, [] {});
  const bool written = dump->Close(error);
  ReportDropped(*source);
  if (!written) {
    Say(fmt::format("{}: {}: writing failed: {}\n", kProgramName, options.write_file, error));
    return 1;
  }
  return 0;
}

}  // namespace kesto
