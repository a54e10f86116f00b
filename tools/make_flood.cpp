// Writes the captures that a report of a big capture must stay small for:
//
//   kesto-make-flood --syn N OUTPUT.pcap         N connection attempts (a SYN
//                                                 each, never answered), from
//                                                 N client ports to one server
//   kesto-make-flood --unanswered N OUTPUT.pcap  one connection whose client
//                                                 sends N commands and never
//                                                 gets an answer
//   kesto-make-flood --connections N OUTPUT.pcap N short connections, each a
//                                                 command and its answer
//
// Spread over N / 10,000 seconds (the connections over N / 100), the same
// file for the same arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture_builder/capture_builder.h"

using namespace kesto::builder;

namespace {

constexpr std::int64_t kStart = 1765965600;  // 2025-12-17 10:00:00 UTC

void Syn(PcapWriter& writer, std::uint64_t n) {
  const Endpoint server{{10, 0, 0, 5}, 700};
  for (std::uint64_t i = 0; i < n; ++i) {
    // Clients spread over addresses and ports, as a flood's sources are.
    const Endpoint client{{10, static_cast<std::uint8_t>(1 + i / 64000 / 250), static_cast<std::uint8_t>(i / 64000 % 250),
                           static_cast<std::uint8_t>(1 + i % 200)},
                          static_cast<std::uint16_t>(1024 + i % 64000)};
    TcpSession s(writer, client, server, kStart);
    s.SetTime(kStart + static_cast<std::int64_t>(i / 10000), static_cast<std::int32_t>(i % 10000 * 100));
    s.ClientSyn();
  }
}

void Unanswered(PcapWriter& writer, std::uint64_t n) {
  TcpSession s(writer, Endpoint{{10, 0, 0, 20}, 50000}, Endpoint{{10, 0, 0, 5}, 700}, kStart);
  s.Handshake();
  // A hundred commands to a segment: GetEnvironmentParams, never answered.
  const Bytes command = MessageBuilder::Command(21).Build();
  Bytes segment;
  for (int i = 0; i < 100; ++i) segment.insert(segment.end(), command.begin(), command.end());
  for (std::uint64_t sent = 0; sent < n; sent += 100) {
    s.SetTime(kStart + static_cast<std::int64_t>(sent / 10000), static_cast<std::int32_t>(sent % 10000 * 100));
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(100, n - sent));
    s.ClientSends(std::span<const std::uint8_t>(segment.data(), count * command.size()), 1460);
  }
}

void Connections(PcapWriter& writer, std::uint64_t n) {
  const Endpoint server{{10, 0, 0, 5}, 700};
  const Bytes command = MessageBuilder::Command(21).Build();
  const Bytes answer = MessageBuilder::Answer(21, 0).F64(20.5).F64(1013.25).F64(45).Build();
  for (std::uint64_t i = 0; i < n; ++i) {
    const Endpoint client{{10, 0, static_cast<std::uint8_t>(1 + i / 64000), static_cast<std::uint8_t>(1 + i % 200)},
                          static_cast<std::uint16_t>(1024 + i % 64000)};
    TcpSession s(writer, client, server, kStart);
    s.SetTime(kStart + static_cast<std::int64_t>(i / 100), static_cast<std::int32_t>(i % 100 * 10000));
    s.Handshake();
    s.ClientSends(command);
    s.SetTime(kStart + static_cast<std::int64_t>(i / 100), static_cast<std::int32_t>(i % 100 * 10000 + 2000));
    s.ServerSends(answer);
    s.Close();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 4 ? argv[1] : "";
  if (mode != "--syn" && mode != "--unanswered" && mode != "--connections") {
    std::fprintf(stderr, "usage: kesto-make-flood --syn N | --unanswered N | --connections N OUTPUT.pcap\n");
    return 2;
  }
  char* end = nullptr;
  const std::uint64_t n = std::strtoull(argv[2], &end, 10);
  if (*end != '\0' || n == 0) {
    std::fprintf(stderr, "kesto-make-flood: N must be a positive number\n");
    return 2;
  }
  PcapWriter writer(argv[3]);
  if (mode == "--syn") Syn(writer, n);
  else if (mode == "--unanswered") Unanswered(writer, n);
  else Connections(writer, n);
  return 0;
}
