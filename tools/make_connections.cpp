// Writes captures of many connections, for the benchmarks of what the
// program keeps per connection:
//
//   kesto-make-connections --kind KIND --connections N [--exchanges E] OUTPUT.pcap
//
//   short     N connections one after the other: handshake, five commands
//             each answered, both FINs
//   partial   N connections, each one segment (its handshake not captured)
//             with the first 100 bytes of a 3,000-byte answer: held when
//             the capture ends
//   held      N connections, each a handshake and the first 1,400 bytes of
//             a 3,000-byte answer
//   busy      N connections opened, then E exchanges (a command and its
//             answer) spread over them in turn: with N = 1 the same frames
//             on one connection, for the cost per frame at N
//
// The same arguments always give the same file.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture_builder/capture_builder.h"

using namespace kesto::builder;

namespace {

constexpr std::int64_t kStart = 1700000000;
const Endpoint kServer{{192, 168, 1, 5}, 700};

Endpoint Client(int i) {
  return Endpoint{{10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
                  static_cast<std::uint16_t>(40000 + i % 20000)};
}

// Capture time advancing 10 microseconds a step.
struct Clock {
  std::int64_t us = 0;
  void Set(TcpSession& s) {
    s.SetTime(kStart + us / 1000000, static_cast<std::int32_t>(us % 1000000));
    us += 10;
  }
};

int Usage() {
  std::fprintf(stderr,
               "usage: kesto-make-connections --kind short|partial|held|busy --connections N [--exchanges E] "
               "OUTPUT.pcap\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind;
  std::string output;
  long connections = 0;
  long exchanges = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--kind" && i + 1 < argc) kind = argv[++i];
    else if (arg == "--connections" && i + 1 < argc) connections = std::strtol(argv[++i], nullptr, 10);
    else if (arg == "--exchanges" && i + 1 < argc) exchanges = std::strtol(argv[++i], nullptr, 10);
    else if (!arg.empty() && arg[0] != '-' && output.empty()) output = argv[i];
    else return Usage();
  }
  if (output.empty() || connections <= 0 || connections > 16'000'000) return Usage();
  PcapWriter w(output);
  if (!w.ok()) {
    std::fprintf(stderr, "cannot write %s\n", output.c_str());
    return 1;
  }
  const Bytes command = MessageBuilder::Command(6).Build();
  MessageBuilder units = MessageBuilder::Answer(6, 0);
  units.I32(0).I32(0).I32(0);
  const Bytes answer = units.Build();
  MessageBuilder big = MessageBuilder::Answer(42, 0);
  big.Zeros(3000 - big.size());
  const Bytes partial = big.Build();
  Clock clock;
  if (kind == "short" || kind == "partial" || kind == "held") {
    for (long i = 0; i < connections; ++i) {
      TcpSession s(w, Client(static_cast<int>(i)), kServer, kStart);
      clock.Set(s);
      if (kind != "partial") s.Handshake();
      if (kind == "short") {
        for (int k = 0; k < 5; ++k) {
          clock.Set(s);
          s.ClientSends(command);
          clock.Set(s);
          s.ServerSends(answer);
        }
        clock.Set(s);
        s.Close();
      } else {
        clock.Set(s);
        s.ServerSendsSegments(partial, {kind == "held" ? std::size_t{1400} : std::size_t{100}});
      }
    }
  } else if (kind == "busy") {
    std::vector<std::unique_ptr<TcpSession>> sessions;
    sessions.reserve(static_cast<std::size_t>(connections));
    for (long i = 0; i < connections; ++i) {
      sessions.push_back(std::make_unique<TcpSession>(w, Client(static_cast<int>(i)), kServer, kStart));
      clock.Set(*sessions.back());
      sessions.back()->Handshake();
    }
    for (long e = 0; e < exchanges; ++e) {
      TcpSession& s = *sessions[static_cast<std::size_t>(e % connections)];
      clock.Set(s);
      s.ClientSends(command);
      clock.Set(s);
      s.ServerSends(answer);
    }
  } else {
    return Usage();
  }
  return 0;
}
