// Writes a plausible short tracker session to a pcap file.
#include <cstdio>

#include "capture_builder/capture_builder.h"

using namespace kesto::builder;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.pcap\n", argv[0]);
    return 2;
  }
  PcapWriter writer(argv[1]);
  if (!writer.ok()) {
    std::perror(argv[1]);
    return 1;
  }
  TcpSession session(writer, {{192, 168, 10, 20}, 50123}, {{192, 168, 10, 5}, 700});
  session.Handshake();
  session.ClientSends(MessageBuilder::Command(1).Build());
  session.ServerSends(MessageBuilder::Answer(1, 0).Zeros(40).Build());
  session.ClientSends(MessageBuilder::Command(7).Build());
  session.ServerSends(MessageBuilder::Answer(7, 0).Build());
  session.Close();
  return 0;
}
