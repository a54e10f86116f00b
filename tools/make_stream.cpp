// Writes a large, realistic measurement stream to a pcap file, for
// benchmarks and for live replay: a client connected to the tracker server,
// which streams multi-measurement results (1 to 100 records each), single
// results, probe continuous results and status changes, while the client now
// and then sends a command and gets its answer. TCP segments of at most 1448
// bytes with 32-byte headers (timestamp options), and the receiver's pure
// ACKs, as a Linux peer on Ethernet sends them.
//
//   kesto-make-stream [--size 100M] [--seed 1] [--messages N] [--small] [--loss P] [--reorder P:N]
//                     [--past-ack P:N] OUTPUT.pcap
//
// The same arguments always give the same file. To measure what loss and
// reordering cost, the server's segments can be removed or moved:
//
//   --messages N      stop after N messages instead of at a size
//   --small           small messages only: single results, reflector
//                     positions, status changes, and a command with its
//                     answer one time in ten (about 10 million messages to
//                     the gigabyte, against 600,000 of the default mix)
//   --loss P          remove P % of the server's data segments
//   --reorder P:N     move P % of them by 1 to N frames later
//   --past-ack P:N    move P % of them to N frames after the frame that
//                     acknowledges them
//
// and the figures to compare the analyzer's --stats with are printed on
// standard error: the messages, and those that overlap no removed segment.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "capture_builder/measurement_stream.h"

using namespace kesto::builder;

namespace {

constexpr std::uint64_t kMinSize = 1ull << 20;
constexpr std::uint64_t kMaxSize = 1ull << 30;

bool ParseSize(std::string_view text, std::uint64_t& size) {
  if (text.empty()) return false;
  char* end = nullptr;
  const std::string copy(text);
  const double value = std::strtod(copy.c_str(), &end);
  std::string_view unit(end);
  if (!unit.empty() && (unit.back() == 'B' || unit.back() == 'b')) unit.remove_suffix(1);
  double factor = 1;
  if (unit == "K" || unit == "k") factor = 1 << 10;
  else if (unit == "M" || unit == "m") factor = 1 << 20;
  else if (unit == "G" || unit == "g") factor = 1 << 30;
  else if (!unit.empty()) return false;
  if (!(value > 0)) return false;
  size = static_cast<std::uint64_t>(value * factor);
  return true;
}

bool ParseNumber(std::string_view text, double& value) {
  if (text.empty()) return false;
  const std::string copy(text);
  char* end = nullptr;
  value = std::strtod(copy.c_str(), &end);
  return *end == '\0' && value >= 0;
}

// "P:N": a percentage and a number of frames.
bool ParseMove(std::string_view text, double& percent, int& frames) {
  const std::size_t colon = text.find(':');
  double n = 0;
  if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), percent) ||
      !ParseNumber(text.substr(colon + 1), n) || n < 1 || n > 100000 || percent > 100)
    return false;
  frames = static_cast<int>(n);
  return true;
}

int Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--size SIZE] [--seed N] [--messages N] [--small] [--loss P] [--reorder P:N] [--past-ack P:N] "
               "OUTPUT.pcap\n"
               "  SIZE from 1M to 1G (suffix K, M or G; default 100M), N any integer (default 1),\n"
               "  P a percentage of the server's data segments, N after it a number of frames\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 100ull << 20;
  std::uint64_t seed = 1;
  std::uint64_t messages = 0;
  DisorderWriter::Options disorder;
  StreamMix mix = StreamMix::Measurements;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool takes_value = arg == "--size" || arg == "--seed" || arg == "--messages" || arg == "--loss" ||
                             arg == "--reorder" || arg == "--past-ack";
    if (arg == "--small") {
      mix = StreamMix::Small;
    } else if (takes_value && i + 1 < argc) {
      const std::string_view value = argv[++i];
      double percent = 0;
      if (arg == "--size") {
        if (!ParseSize(value, size) || size < kMinSize || size > kMaxSize) return Usage(argv[0]);
      } else if (arg == "--seed" || arg == "--messages") {
        char* end = nullptr;
        const std::uint64_t n = std::strtoull(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0') return Usage(argv[0]);
        (arg == "--seed" ? seed : messages) = n;
      } else if (arg == "--loss") {
        if (!ParseNumber(value, percent) || percent > 100) return Usage(argv[0]);
        disorder.loss = percent / 100;
      } else {
        if (!ParseMove(value, percent, disorder.frames)) return Usage(argv[0]);
        disorder.moved = percent / 100;
        disorder.past_ack = arg == "--past-ack";
      }
    } else if (path == nullptr && !arg.empty() && arg[0] != '-') {
      path = argv[i];
    } else {
      return Usage(argv[0]);
    }
  }
  if (path == nullptr) return Usage(argv[0]);

  PcapWriter file(path);
  if (!file.ok()) {
    std::perror(path);
    return 1;
  }
  disorder.seed = seed;
  DisorderWriter writer(file, disorder);
  const StreamFigures figures = WriteMeasurementStream(writer, size, seed, messages, mix);
  writer.Finish();
  std::fprintf(stderr, "%s: %llu frames, %llu messages, %llu bytes\n", path,
               static_cast<unsigned long long>(figures.frames), static_cast<unsigned long long>(figures.messages),
               static_cast<unsigned long long>(figures.bytes));
  if (disorder.loss > 0 || disorder.moved > 0)
    std::fprintf(stderr, "%s: %zu segments removed, %llu moved; %llu messages overlap no removed segment\n", path,
                 writer.removed().size(), static_cast<unsigned long long>(writer.moved_segments()),
                 static_cast<unsigned long long>(MessagesUntouched(figures, writer.removed())));
  if (disorder.loss > 0 || disorder.moved > 0) {
    std::fprintf(stderr, "%s: by data type:", path);
    for (const auto& [type, count] : UntouchedByType(figures, writer.removed()))
      std::fprintf(stderr, " %d:%llu", type, static_cast<unsigned long long>(count));
    std::fprintf(stderr, "\n");
  }
  return 0;
}
