// Writes a large, realistic measurement stream to a pcap file, for
// benchmarks and for live replay: a client connected to the tracker server,
// which streams multi-measurement results (1 to 100 records each), single
// results, probe continuous results and status changes, while the client now
// and then sends a command and gets its answer. TCP segments of at most 1448
// bytes with 32-byte headers (timestamp options), and the receiver's pure
// ACKs, as a Linux peer on Ethernet sends them.
//
//   kesto-make-stream [--size 100M] [--seed 1] OUTPUT.pcap
//
// The same size and seed always give the same file.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "capture_builder/capture_builder.h"

using namespace kesto::builder;

namespace {

constexpr std::size_t kSegment = 1448;
constexpr std::uint64_t kMinSize = 1ull << 20;
constexpr std::uint64_t kMaxSize = 1ull << 30;

// splitmix64: a small generator whose sequence is the same on every platform
// and library (std::uniform_*_distribution are not).
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi].
  int Between(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint64_t>(hi - lo + 1)); }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  bool Chance(double p) { return Unit() < p; }

 private:
  std::uint64_t state_;
};

// Counts the bytes written to the file (record headers included).
class CountingWriter : public FrameWriter {
 public:
  explicit CountingWriter(PcapWriter& inner) : inner_(inner) {}
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured) override {
    inner_.Write(seconds, microseconds, frame, captured);
    bytes += 16 + std::min(captured, frame.size());
    ++frames;
  }
  std::uint64_t bytes = 24;  // file header
  std::uint64_t frames = 0;

 private:
  PcapWriter& inner_;
};

// A tracker that moves slowly along a path: the measured point drifts, so
// the values have realistic magnitudes and full-length fractions.
struct Track {
  double t = 0;
  double x(Random& r) const { return 2500.0 * std::cos(t) + 1e-3 * r.Unit(); }
  double y(Random& r) const { return -1800.0 * std::sin(0.7 * t) + 1e-3 * r.Unit(); }
  double z(Random& r) const { return 150.0 + 40.0 * std::sin(0.3 * t) + 1e-3 * r.Unit(); }
};

int MeasStatus(Random& r) { return r.Chance(0.97) ? 0 : r.Between(1, 4); }

Bytes MultiMeasurement(Random& r, Track& track, int& time) {
  const int count = r.Between(1, 100);
  MessageBuilder m = MessageBuilder::Result(3, 0);
  m.I32(count).I32(r.Chance(0.9) ? 1 : 2).I32(0);
  m.F64(20.0 + r.Unit()).F64(1013.0 + r.Unit()).F64(40.0 + 5.0 * r.Unit());
  for (int k = 0; k < count; ++k) {
    track.t += 0.0005;
    time += 1;
    m.I32(MeasStatus(r)).I32(time / 1000).I32(time % 1000);
    m.F64(track.x(r)).F64(track.y(r)).F64(track.z(r));
  }
  return m.Build();
}

Bytes SingleMeasResult(Random& r, Track& track) {
  MessageBuilder m = MessageBuilder::Result(2, r.Chance(0.98) ? 0 : 701);
  m.I32(0).I32(0).F64(track.x(r)).F64(track.y(r)).F64(track.z(r));
  for (int i = 0; i < 4; ++i) m.F64(1e-5 * (1.0 + r.Unit()));  // standard deviations
  for (int i = 0; i < 3; ++i) m.F64(1e-5 * (r.Unit() - 0.5));  // position errors
  for (int i = 0; i < 4; ++i) m.F64(1e-5 * (1.0 + r.Unit()));  // a-priori accuracy
  m.F64(20.0 + r.Unit()).F64(1013.0 + r.Unit()).F64(40.0 + 5.0 * r.Unit());
  return m.Build();
}

Bytes ProbeContinuousResult(Random& r, Track& track, int& time) {
  const int count = r.Between(1, 20);
  MessageBuilder m = MessageBuilder::Result(5, 0);
  m.I32(count).I32(3).I32(0);
  m.I32(r.Between(1, 8)).I32(r.Between(0, 4)).I32(r.Between(0, 2)).I32(r.Between(1, 4)).I32(0);
  m.F64(20.0 + r.Unit()).F64(1013.0 + r.Unit()).F64(40.0 + 5.0 * r.Unit());
  for (int k = 0; k < count; ++k) {
    track.t += 0.0005;
    time += 1;
    m.I32(MeasStatus(r)).I32(r.Between(0, 2)).I32(r.Chance(0.5) ? 0x10000 : 0);
    m.I32(time / 1000).I32(time % 1000);
    m.F64(track.x(r)).F64(track.y(r)).F64(track.z(r));
    for (int i = 0; i < 3; ++i) m.F64(1e-5 * (1.0 + r.Unit()));  // std dev of the position
    m.F64(2e-5 * (1.0 + r.Unit()));
    for (int i = 0; i < 3; ++i) m.F64(1e-11 * (r.Unit() - 0.5));  // covariances
    const double a = track.t;
    m.F64(std::cos(a / 2)).F64(0.01 * r.Unit()).F64(0.01 * r.Unit()).F64(std::sin(a / 2));  // quaternion
    m.F64(0.5 * r.Unit()).F64(0.5 * r.Unit()).F64(a);                                      // rotation angles
    for (int i = 0; i < 3; ++i) m.F64(1e-4 * (1.0 + r.Unit()));
    m.F64(2e-4 * (1.0 + r.Unit()));
    for (int i = 0; i < 3; ++i) m.F64(1e-9 * (r.Unit() - 0.5));
  }
  return m.Build();
}

Bytes StatusChange(Random& r) {
  static constexpr int kEvents[] = {1, 2, 6, 17, 26, 27, 151, 999};
  return MessageBuilder::OfType(8).I32(kEvents[r.Between(0, 7)]).Build();
}

// One command of the client with the server's answer.
struct Exchange {
  Bytes command;
  Bytes answer;
};

Exchange CommandAndAnswer(Random& r) {
  switch (r.Between(0, 5)) {
    case 0:
      return {MessageBuilder::Command(1).Build(),  // GetSystemStatus
              MessageBuilder::Answer(1, 0)
                  .I32(0).I32(5).I32(3).I32(2).I32(2).I32(1).I32(15).I32(2).I32(0).I32(391107)
                  .Build()};
    case 1:
      return {MessageBuilder::Command(21).Build(),  // GetEnvironmentParams
              MessageBuilder::Answer(21, 0).F64(20.0 + r.Unit()).F64(1013.0 + r.Unit()).F64(45.0).Build()};
    case 2:
      return {MessageBuilder::Command(49).Build(), MessageBuilder::Answer(49, 0).Build()};  // StartMeasurement
    case 3:
      return {MessageBuilder::Command(52).Build(), MessageBuilder::Answer(52, 0).Build()};  // StopMeasurement
    case 4:
      return {MessageBuilder::Command(24).I32(r.Between(0, 3)).Build(),  // SetMeasurementMode
              MessageBuilder::Answer(24, 0).Build()};
    default:
      return {MessageBuilder::Command(5).I32(1).I32(1).I32(0).I32(1).I32(0).Build(),  // SetUnits
              MessageBuilder::Answer(5, 0).Build()};
  }
}

// The server side of the connection: messages queue up as the server's
// socket would hold them and leave in full segments; the client
// acknowledges every second segment, as delayed ACKs do.
class ServerStream {
 public:
  explicit ServerStream(TcpSession& session) : session_(session) {}

  // Queues a message; it leaves now, or together with what follows.
  void Queue(const Bytes& message, bool push) {
    pending_.insert(pending_.end(), message.begin(), message.end());
    if (push || pending_.size() >= 4 * kSegment) Push();
  }
  void Push() {
    for (std::size_t at = 0; at < pending_.size(); at += kSegment) {
      const std::size_t n = std::min(kSegment, pending_.size() - at);
      session_.ServerSends(std::span<const std::uint8_t>(pending_).subspan(at, n), kSegment);
      if (++unacked_ >= 2) Ack();
    }
    pending_.clear();
  }
  void Ack() {
    session_.ClientAcks();
    unacked_ = 0;
  }

 private:
  TcpSession& session_;
  Bytes pending_;
  int unacked_ = 0;
};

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

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s [--size SIZE] [--seed N] OUTPUT.pcap\n"
                       "  SIZE from 1M to 1G (suffix K, M or G; default 100M), N any integer (default 1)\n",
               program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t size = 100ull << 20;
  std::uint64_t seed = 1;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--size" || arg == "--seed") && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (arg == "--size") {
        if (!ParseSize(value, size) || size < kMinSize || size > kMaxSize) return Usage(argv[0]);
      } else {
        char* end = nullptr;
        seed = std::strtoull(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0') return Usage(argv[0]);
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
  CountingWriter writer(file);
  Random r(seed);
  TcpSession session(writer, {{192, 168, 10, 20}, 50123}, {{192, 168, 10, 5}, 700}, 1765962000);
  session.SetOptions(TimestampOptions());
  session.Handshake();
  ServerStream server(session);
  Track track;
  int time = 0;
  std::uint64_t messages = 0;

  // Leave room for the closing handshake and the last queued bytes.
  while (writer.bytes + 8 * (kSegment + 100) < size) {
    const double pick = r.Unit();
    if (pick < 0.004) {
      // The client asks; everything queued leaves first, then the answer.
      server.Push();
      const Exchange e = CommandAndAnswer(r);
      session.ClientSends(e.command, kSegment);
      server.Queue(e.answer, true);
      messages += 2;
      continue;
    }
    if (pick < 0.75) server.Queue(MultiMeasurement(r, track, time), r.Chance(0.8));
    else if (pick < 0.88) server.Queue(SingleMeasResult(r, track), r.Chance(0.5));
    else if (pick < 0.96) server.Queue(ProbeContinuousResult(r, track, time), r.Chance(0.8));
    else server.Queue(StatusChange(r), r.Chance(0.3));
    ++messages;
  }
  server.Push();
  server.Ack();
  session.Close();
  std::fprintf(stderr, "%s: %llu frames, %llu messages, %llu bytes\n", path,
               static_cast<unsigned long long>(writer.frames), static_cast<unsigned long long>(messages),
               static_cast<unsigned long long>(writer.bytes));
  return 0;
}
