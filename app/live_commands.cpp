#include "app/live_commands.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <unistd.h>

#include <fmt/format.h>

#include "app/capture_loop.h"
#include "app/capture_file_writer.h"
#include "app/decoding.h"
#include "app/error_message.h"
#include "app/stream_output.h"
#include "app/version.h"
#include "capture/intake.h"
#include "capture/pcap_source.h"
#include "platform/clock.h"
#include "platform/error_output.h"
#include "platform/stop_signals.h"
#include "platform/wait.h"

namespace kesto {
namespace {

// The kernel hands over a block of captured frames when it is full or after
// this read timeout: short, so that frames reach the screen at once and a
// stop takes a fraction of a second, long enough that a fast stream is still
// handed over in full blocks.
constexpr int kLiveTimeoutMs = 20;
// After a stop, frames already captured may still sit in a buffer block the
// kernel hands over only when its read timeout expires: wait that long for
// them, so that nothing seen before the stop is lost. A backlog that the
// kernel buffer holds is decoded in full, for at most kDrainBacklogLimitMs.
constexpr int kDrainWaitMs = kLiveTimeoutMs + 100;
constexpr int kDrainIdleWaits = 2;
constexpr int kDrainBacklogLimitMs = 10000;



// The interface -i names: its name, or the number -D shows it with (a name
// made of digits that no interface has).
std::string InterfaceName(const std::string& given) {
  if (given.empty() || given.find_first_not_of("0123456789") != std::string::npos) return given;
  std::string error;
  const auto list = ListInterfaces(error);
  if (!list) return given;
  for (const Interface& entry : *list)
    if (entry.name == given) return given;
  const unsigned long number = std::stoul(given.substr(0, 9));
  if (number >= 1 && number <= list->size()) return (*list)[number - 1].name;
  return given;
}

// Nothing when the interface cannot be opened and filtered; `exit_code` is
// then 1, or 2 for a capture filter that does not compile.
std::unique_ptr<PcapSource> OpenFiltered(const CommandLine& options, int& exit_code) {
  exit_code = 1;
  std::string error;
  bool denied = false;
  LiveSetup setup;
  setup.buffer_kib = options.buffer_kib;
  setup.timeout_ms = kLiveTimeoutMs;
  auto source = PcapSource::OpenLive(options.interface_name, error, setup, &denied);
  if (!source) {
    Tell("cannot open " + Shown(options.interface_name) + ": " + Shown(error));
    if (denied) WriteError(CapturePermissionHint());
    return nullptr;
  }
  if (!LinkTypeSupported(source->link_type())) {
    Tell(Shown(options.interface_name) + ": link-layer type " + Shown(source->link_type_text()) +
         " is not one this program can read");
    return nullptr;
  }
  std::uint32_t netmask = DefaultNetmask();
  std::string list_error;
  if (const auto list = ListInterfaces(list_error)) {
    for (const Interface& entry : *list)
      if (entry.name == options.interface_name && entry.netmask) netmask = *entry.netmask;
  }
  // The user's expression compiles on its own before it is joined to the
  // ports: "host a) or (udp" would otherwise close the ports' parenthesis.
  if (!options.filter_expression.empty() &&
      !FilterCompiles(options.filter_expression, source->link_type(), netmask, error)) {
    Tell("the capture filter \"" + Shown(options.filter_expression) + "\" cannot be used: " + Shown(error));
    exit_code = 2;
    return nullptr;
  }
  const std::string filter = CaptureFilter(options);
  bool compile_failed = false;
  if (!source->SetFilter(filter, netmask, error, compile_failed)) {
    Tell(Shown(options.interface_name) + ": cannot set the filter \"" + Shown(filter) + "\": " + Shown(error));
    if (compile_failed && !options.filter_expression.empty()) exit_code = 2;
    return nullptr;
  }
  source->SetNonBlocking();
  return source;
}

// Pumps `dispatch` until a stop signal, then drains what was captured before
// it. `after_pass` returns true when the run is over (-c reached, output
// failed); `due_ms` says how soon a quiet capture must be ticked (-1: no need).
void RunUntilStopped(const PcapSource& source, const std::function<int(int)>& dispatch,
                     const std::function<bool()>& after_pass, const std::function<int()>& due_ms) {
  WatchStopSignals();
  DeferStops(true);
  const int fd = source.selectable_fd();
  bool failed = false;
  while (StopSignal() == 0 && !failed) {
    const Pump pump = PumpWaiting(dispatch);
    if (after_pass()) return;
    failed = pump == Pump::Failed || pump == Pump::Exhausted;
    if (pump == Pump::Busy) continue;
    WaitReadable(failed ? -1 : fd, failed ? -1 : IdleWaitMs(source, due_ms()));
  }
  if (failed) return;
  // Frames go on arriving while the backlog is decoded; the stop ends after
  // a few idle waits, so a stream that goes on does not hold it up.
  const std::int64_t give_up = SteadyMilliseconds() + kDrainBacklogLimitMs;
  int idle_waits = 0;
  while (SteadyMilliseconds() < give_up) {
    const Pump pump = PumpWaiting(dispatch);
    if (after_pass()) return;
    if (pump == Pump::Busy) continue;
    if (pump != Pump::Idle || ++idle_waits > kDrainIdleWaits || !WaitReadable(fd, kDrainWaitMs, true)) break;
  }
}

void ReportCounts(const PcapSource& source) {
  if (const auto counts = source.Counts())
    Tell(fmt::format("{} frames received, {} dropped by the capture", counts->received, counts->dropped));
}

}  // namespace

std::string CapturePermissionHint() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string program = n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string(kProgramName);
  return fmt::format(
      "{}: capturing needs root, or the capabilities on the program: setcap cap_net_raw,cap_net_admin=eip {} "
      "(see \"Live capture\" in the manual)\n",
      kProgramName, Shown(program));
}

int ListInterfacesCommand() {
  std::string error;
  const auto list = ListInterfaces(error);
  if (!list) {
    Tell("Error in pcap_findalldevs: " + Shown(error));
    return 1;
  }
  int i = 0;
  for (const Interface& entry : *list) {
    std::string line = fmt::format("{} : {}", ++i, entry.name);
    if (!entry.description.empty()) line += fmt::format(" ({})", entry.description);
    // The state as tcpdump -D shows it.
    std::string state;
    for (const auto& [on, word] : {std::pair{entry.up, "Up"}, std::pair{entry.running, "Running"},
                                   std::pair{entry.wireless, "Wireless"}, std::pair{entry.loopback, "Loopback"}})
      if (on) state += std::string(state.empty() ? "" : ", ") + word;
    if (!state.empty()) line += " [" + state + "]";
    std::puts(line.c_str());
  }
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    ReportOutputError(errno);
    return 1;
  }
  return 0;
}

int DecodeLiveCommand(const CommandLine& given) {
  CommandLine options = given;
  options.interface_name = InterfaceName(given.interface_name);
  int exit_code = 1;
  const auto source = OpenFiltered(options, exit_code);
  if (!source) return exit_code;
  Decoding decoding(options, CaptureMode::Live, source->link_type());
  if (!decoding.OpenWriteFile(static_cast<std::uint32_t>(source->snapshot_length()))) return 1;
  if (!RunAsGivenUser(options)) return 1;
  if (options.write_file.empty()) {
    Tell("listening on " + Shown(options.interface_name));
  } else {
    Tell("listening on " + Shown(options.interface_name) + ", writing " +
         (options.write_file == CaptureFileWriter::kStandardOutput ? std::string("to standard output")
                                                                  : Shown(options.write_file)));
  }
  const PcapSource::FrameCallback on_frame = [&](const FrameHeader& header, std::span<const std::uint8_t> frame) {
    decoding.OnFrame(header, frame, true);
  };
  RunUntilStopped(
      *source, [&](int max) { return decoding.finished() ? 0 : source->Dispatch(max, on_frame); },
      [&] {
        decoding.Tick();
        decoding.PushOutput();
        return decoding.finished();
      },
      [&] { return decoding.MsUntilDue(); });
  if (const auto dropped = source->DroppedFrames()) decoding.SetDropped(*dropped);
  const int code = decoding.Finish();
  ReportCounts(*source);
  return code;
}

int WriteLiveCommand(const CommandLine& options) { return DecodeLiveCommand(options); }

}  // namespace kesto
