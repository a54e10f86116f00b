// Writes a short conversation whose frames come as a capture with several
// queues or taps records them, for live replay: an acknowledgement written
// before the answer it acknowledges, then an answer lost for good (the next
// command acknowledges it) with one more answer waiting behind it, and then
// nothing: a quiet connection.
//
//   kesto-make-reordered OUTPUT.pcap
#include <cstdio>
#include <initializer_list>

#include "capture_builder/capture_builder.h"

using namespace kesto::builder;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kesto-make-reordered OUTPUT.pcap\n");
    return 2;
  }
  PcapWriter writer(argv[1]);
  TcpSession s(writer, {{192, 168, 1, 20}, 51000}, {{192, 168, 1, 5}, 700});
  s.Handshake();
  s.ClientSends(MessageBuilder::Command(7).Build());  // Initialize
  s.ServerSends(MessageBuilder::Answer(7, 0).Build());
  s.ClientSends(MessageBuilder::Command(8).Build());  // ReleaseMotors
  s.ServerAdvance(16);
  s.ClientAcks();  // captured before the answer it acknowledges
  s.ServerSegmentAt(-16, MessageBuilder::Answer(8, 0).Build());
  s.ClientSends(MessageBuilder::Command(10).Build());  // Park
  s.ServerAdvance(16);                                 // its answer is never captured
  s.ClientSends(MessageBuilder::Command(9).Build());   // ActivateCameraView, acknowledging it
  s.ServerSends(MessageBuilder::Answer(9, 0).Build());
  return 0;
}
