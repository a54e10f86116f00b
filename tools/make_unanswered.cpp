// Writes a capture of one connection whose client sends commands the server
// never answers, pipelined a hundred to a segment, for the benchmark of the
// summary's bounds (the list of commands never answered keeps its first
// entries and counts the rest).
//
//   kesto-make-unanswered COMMANDS OUTPUT.pcap
#include <cstdio>
#include <cstdlib>

#include "capture_builder/capture_builder.h"

using namespace kesto::builder;

int main(int argc, char** argv) {
  char* end = nullptr;
  const unsigned long long commands = argc == 3 ? std::strtoull(argv[1], &end, 10) : 0;
  if (argc != 3 || end == argv[1] || *end != '\0' || commands == 0) {
    std::fprintf(stderr, "usage: %s COMMANDS OUTPUT.pcap\n", argv[0]);
    return 2;
  }
  PcapWriter writer(argv[2]);
  if (!writer.ok()) {
    std::perror(argv[2]);
    return 1;
  }
  constexpr std::int64_t kStart = 1765965600;
  TcpSession s(writer, {{192, 168, 10, 20}, 50200}, {{192, 168, 10, 5}, 700}, kStart);
  s.SetTime(kStart, 0);
  s.Handshake();
  const Bytes command = MessageBuilder::Command(1).Build();  // GetSystemStatus
  constexpr unsigned kPerSegment = 100;
  unsigned long long sent = 0;
  for (std::int64_t segment = 0; sent < commands; ++segment) {
    Bytes bytes;
    for (unsigned k = 0; k < kPerSegment && sent < commands; ++k, ++sent)
      bytes.insert(bytes.end(), command.begin(), command.end());
    const std::int64_t us = 1000 + segment * 1000;
    s.SetTime(kStart + us / 1000000, static_cast<std::int32_t>(us % 1000000));
    s.ClientSends(bytes);
    s.ServerAcks();
  }
  return 0;
}
