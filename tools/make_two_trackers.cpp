// Writes the bundled example of two laser trackers side by side, the capture
// the README's "which tracker was slow" and "the measured points look wrong"
// decode (examples/two-trackers.pcap):
//
//   stream 0  192.168.10.30:50300 to tracker 192.168.10.5:700: a client
//             asks for the environment every second (answered within 2 to
//             3 ms) and takes a multi-measurement result of 5 records every
//             500 ms, every record AllOK.
//   stream 1  192.168.10.31:50301 to tracker 192.168.10.6:700: the same
//             client program against the second tracker, which answers in
//             40 to 120 ms; from +8 s its reflector is partly hidden: records
//             with PrismError, and now and then a SpeedWarning.
//
// Twenty seconds; the same file every time.
//
//   kesto-make-two-trackers OUTPUT.pcap
#include <cstdio>
#include <initializer_list>

#include "capture_builder/capture_builder.h"

using namespace kesto::builder;

namespace {

constexpr std::int64_t kStart = 1765972800;  // 2025-12-17T12:00:00Z

// A multi-measurement result of 5 records with the given statuses.
Bytes Multi(int series, std::initializer_list<std::int32_t> statuses) {
  MessageBuilder m = MessageBuilder::Result(3, 0);
  m.I32(static_cast<std::int32_t>(statuses.size())).I32(1).I32(0).F64(20.5).F64(1013.25).F64(45.0);
  int k = 0;
  for (const std::int32_t status : statuses) {
    m.I32(status).I32(series * 100 + 10 * k).I32(0);
    m.F64(2100.0 + 0.5 * series).F64(-80.25 + 0.1 * k).F64(45.5);
    ++k;
  }
  return m.Build();
}

Bytes Environment() { return MessageBuilder::Answer(21, 0).F64(20.5).F64(1013.25).F64(45.0).Build(); }

}  // namespace

int main(int argc, char** argv) {
  return WriteCaptureFile(argc, argv, [](PcapWriter& writer) {
    TcpSession fast(writer, {{192, 168, 10, 30}, 50300}, {{192, 168, 10, 5}, 700}, kStart);
    TcpSession slow(writer, {{192, 168, 10, 31}, 50301}, {{192, 168, 10, 6}, 700}, kStart);
    fast.SetTime(kStart, 0);
    fast.Handshake();
    slow.SetTime(kStart, 1000);
    slow.Handshake();
    for (int tick = 1; tick < 40; ++tick) {
      const std::int64_t seconds = kStart + tick / 2;
      const std::int32_t half = tick % 2 == 0 ? 0 : 500000;
      if (tick % 2 == 0) {
        // The environment, asked of both trackers at once.
        fast.SetTime(seconds, 0);
        fast.ClientSends(MessageBuilder::Command(21).Build());
        slow.SetTime(seconds, 200);
        slow.ClientSends(MessageBuilder::Command(21).Build());
        fast.SetTime(seconds, 2000 + 500 * (tick % 3));
        fast.ServerSends(Environment());
        slow.SetTime(seconds, 40000 + 10000 * (tick % 9));
        slow.ServerSends(Environment());
      }
      fast.SetTime(seconds, half + 200000);
      fast.ServerSends(Multi(tick, {0, 0, 0, 0, 0}));
      slow.SetTime(seconds, half + 200500);
      if (tick < 16) {
        slow.ServerSends(Multi(tick, {0, 0, 0, 0, 0}));
      } else if (tick % 5 == 0) {
        slow.ServerSends(Multi(tick, {0, 3, 3, 1, 0}));
      } else {
        slow.ServerSends(Multi(tick, {0, 3, 0, 3, 3}));
      }
    }
    fast.SetTime(kStart + 20, 0);
    fast.Close();
    slow.SetTime(kStart + 20, 1000);
    slow.Close();
  });
}
