// Peak memory of the real program against the number of connections in a
// capture: builds captures of 1k, 10k, 100k and 200k connections (each a
// handshake and one answer; or a partial message held in each; or segments
// waiting behind a hole in each), decodes each with the program and reports
// the peak resident set size the kernel measured for it.
// Usage: kesto-memory-curve PATH-TO-kesto-analyzer [DIR] [MAX-CONNECTIONS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture_builder/capture_builder.h"

namespace {

using kesto::builder::Bytes;
using kesto::builder::MessageBuilder;
using kesto::builder::PcapWriter;
using kesto::builder::TcpSession;

enum class Held { Nothing, PartialMessage, PendingSegments };

const char* Name(Held h) {
  switch (h) {
    case Held::Nothing: return "whole messages";
    case Held::PartialMessage: return "a partial message held in each";
    case Held::PendingSegments: return "31 segments behind a hole in each";
  }
  return "";
}

void Build(const std::string& path, int connections, Held held) {
  PcapWriter w(path);
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  MessageBuilder big = MessageBuilder::Answer(42, 0);
  big.Zeros(3000 - big.size());
  const Bytes partial = big.Build();
  for (int i = 0; i < connections; ++i) {
    const kesto::builder::Endpoint client{
        {10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
        static_cast<std::uint16_t>(40000 + i % 20000)};
    TcpSession s(w, client, {{192, 168, 1, 5}, 700}, 1700000000 + i / 1000);
    s.Handshake();
    switch (held) {
      case Held::Nothing: s.ServerSends(answer); break;
      case Held::PartialMessage: s.ServerSendsSegments(partial, {1460}); break;
      case Held::PendingSegments:
        s.ServerAdvance(16);  // a lost segment; 31 more wait behind it
        for (int k = 0; k < 31; ++k) {
          s.ServerSegmentAt(0, partial);
          s.ServerAdvance(partial.size());
        }
        break;
    }
  }
}

// Runs the program on the capture; returns its peak RSS in KiB.
long PeakRss(const std::string& program, const std::string& capture) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execl(program.c_str(), program.c_str(), "-r", capture.c_str(), "--network-info=off", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-kesto-analyzer [DIR] [MAX-CONNECTIONS]\n", argv[0]);
    return 2;
  }
  const std::string dir = argc > 2 ? argv[2] : "/tmp";
  const int most = argc > 3 ? std::atoi(argv[3]) : 200000;
  std::printf("| connections | held | capture MB | peak RSS MB |\n|---:|---|---:|---:|\n");
  for (Held held : {Held::Nothing, Held::PartialMessage, Held::PendingSegments}) {
    for (int n : {1000, 10000, 100000, 200000}) {
      if (n > most) continue;
      if (held == Held::PendingSegments && n > 20000) continue;  // 31 x 3000 bytes each: the capture itself grows too large
      const std::string path = dir + "/kesto-memory-" + std::to_string(n) + ".pcap";
      Build(path, n, held);
      FILE* f = std::fopen(path.c_str(), "rb");
      std::fseek(f, 0, SEEK_END);
      const double size_mb = static_cast<double>(std::ftell(f)) / 1e6;
      std::fclose(f);
      const long rss = PeakRss(argv[1], path);
      std::printf("| %d | %s | %.1f | %.1f |\n", n, Name(held), size_mb, static_cast<double>(rss) / 1024.0);
      std::fflush(stdout);
      std::remove(path.c_str());
    }
  }
  return 0;
}
