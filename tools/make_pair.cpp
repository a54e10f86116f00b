// Writes the bundled pair of sessions that --compare is shown with
// (examples/session-good.pcap and examples/session-bad.pcap): one client
// program, the same steps, against two trackers.
//
//   good  in the lab, 192.168.20.30:50300 to 192.168.20.5:700: the client
//         asks for the system status, sets the units (Millimeter) and reads
//         them back, sets the measurement mode, starts a measurement (a
//         multi-measurement result of 4 records every 100 ms for three
//         seconds, a reflector carried along a line), asks for the
//         environment every half second (answered in 2 to 3 ms), stops the
//         measurement, asks for the system status once more and closes.
//   bad   at the customer a day later, 10.4.0.17:61022 to 10.4.0.2:700,
//         with other sequence numbers: SetUnits fails (WrongParameter) and
//         the client tries it once more, which fails too; the units read
//         back are the tracker's own (Meter), so the points come in meters;
//         GetEnvironmentParams is answered ten times slower; the last
//         GetSystemStatus gets no answer before the client closes.
//
// The same files every time: nothing random, the times fixed.
//
//   kesto-make-pair GOOD.pcap BAD.pcap
#include <cstdio>
#include <functional>

#include "capture_builder/capture_builder.h"

using namespace kesto::builder;

namespace {

constexpr std::int64_t kGoodStart = 1767949200;  // 2026-01-09T09:00:00Z
constexpr std::int64_t kBadStart = 1768040100;   // 2026-01-10T10:15:00Z

Bytes SystemStatus() {
  return MessageBuilder::Answer(1, 0)
      .I32(0)                 // last result status
      .I32(5).I32(3).I32(2)   // processor, laser, distance meter
      .I32(2).I32(1).I32(15)  // version
      .I32(2)                 // weather monitor
      .I32(0).I32(391107)     // flags, serial number
      .Build();
}

// `length_unit`: 1 Millimeter, 0 Meter; then Degree, Celsius, HPascal, RH.
Bytes SetUnits() { return MessageBuilder::Command(5).I32(1).I32(1).I32(0).I32(1).I32(0).Build(); }
Bytes Units(std::int32_t length_unit) {
  return MessageBuilder::Answer(6, 0).I32(length_unit).I32(1).I32(0).I32(1).I32(0).Build();
}
Bytes StatusChange(std::int32_t event) { return MessageBuilder::OfType(8).I32(event).Build(); }

// A multi-measurement result of 4 records, in millimeters times `scale`.
Bytes MultiMeasurement(int series, double scale) {
  constexpr int kRecords = 4;
  MessageBuilder m = MessageBuilder::Result(3, 0);
  m.I32(kRecords).I32(1).I32(0).F64(20.5).F64(1013.25).F64(45.0);
  for (int k = 0; k < kRecords; ++k) {
    const double t = 0.25 * (series * kRecords + k);
    m.I32(0).I32(series * 100 + 25 * k).I32(0);
    m.F64(scale * (1500.0 + 2.0 * t)).F64(scale * (-250.0 + 0.5 * t)).F64(scale * 80.0);
  }
  return m.Build();
}

class Session {
 public:
  Session(const char* path, Endpoint client, Endpoint server, std::int64_t start)
      : writer_(path), tcp_(writer_, client, server, start), start_(start) {}
  void SetInitialSequence(std::uint32_t client, std::uint32_t server) { tcp_.SetInitialSequence(client, server); }
  bool ok() const { return writer_.ok(); }
  // The step at `ms` milliseconds after the start.
  void At(std::int64_t ms, const std::function<void(TcpSession&)>& step) {
    tcp_.SetTime(start_ + ms / 1000, static_cast<std::int32_t>(ms % 1000) * 1000);
    step(tcp_);
  }

 private:
  PcapWriter writer_;
  TcpSession tcp_;
  std::int64_t start_;
};

// The client's steps; `bad` is the tracker at the customer.
void Run(Session& s, bool bad) {
  s.At(0, [](TcpSession& c) { c.Handshake(); });
  s.At(10, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(1).Build()); });
  s.At(12, [](TcpSession& c) { c.ServerSends(SystemStatus()); });
  s.At(20, [](TcpSession& c) { c.ClientSends(SetUnits()); });
  s.At(22, [bad](TcpSession& c) {
    if (bad) {
      c.ServerSends(MessageBuilder::Answer(5, 3).Build());  // WrongParameter
      return;
    }
    c.ServerSends(MessageBuilder::Answer(5, 0).Build());
    c.ServerSends(StatusChange(6));  // KV_SSC_UnitsChanged
  });
  if (bad) {  // the client tries once more
    s.At(30, [](TcpSession& c) { c.ClientSends(SetUnits()); });
    s.At(32, [](TcpSession& c) { c.ServerSends(MessageBuilder::Answer(5, 3).Build()); });
  }
  s.At(40, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(6).Build()); });  // GetUnits
  s.At(41, [bad](TcpSession& c) { c.ServerSends(Units(bad ? 0 : 1)); });
  s.At(100, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(24).I32(1).Build()); });
  s.At(102, [](TcpSession& c) {
    c.ServerSends(MessageBuilder::Answer(24, 0).Build());
    c.ServerSends(StatusChange(17));  // KV_SSC_MeasurementModeChanged
  });
  s.At(200, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(49).Build()); });  // StartMeasurement
  s.At(201, [](TcpSession& c) { c.ServerSends(MessageBuilder::Answer(49, 0).Build()); });
  // The results every 100 ms, and every half second the environment,
  // answered after 2 or 3 ms (at the customer, 20 or 30 ms).
  int series = 0;
  int asked = 0;
  for (std::int64_t ms = 300; ms < 3300; ms += 10) {
    if (ms % 100 == 0) s.At(ms, [n = series++, bad](TcpSession& c) { c.ServerSends(MultiMeasurement(n, bad ? 0.001 : 1)); });
    if (ms % 500 == 30) {
      const std::int64_t wait = (2 + asked++ % 2) * (bad ? 10 : 1);
      s.At(ms, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(21).Build()); });
      s.At(ms + wait, [](TcpSession& c) {
        c.ServerSends(MessageBuilder::Answer(21, 0).F64(20.5).F64(1013.25).F64(45.0).Build());
      });
    }
  }
  s.At(3300, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(52).Build()); });  // StopMeasurement
  s.At(3302, [](TcpSession& c) { c.ServerSends(MessageBuilder::Answer(52, 0).Build()); });
  s.At(3400, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(1).Build()); });
  if (!bad) s.At(3402, [](TcpSession& c) { c.ServerSends(SystemStatus()); });
  s.At(3500, [](TcpSession& c) { c.Close(); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s GOOD.pcap BAD.pcap\n", argv[0]);
    return 2;
  }
  Session good(argv[1], {{192, 168, 20, 30}, 50300}, {{192, 168, 20, 5}, 700}, kGoodStart);
  Session bad(argv[2], {{10, 4, 0, 17}, 61022}, {{10, 4, 0, 2}, 700}, kBadStart);
  for (const auto& [session, path] : {std::pair{&good, argv[1]}, std::pair{&bad, argv[2]}})
    if (!session->ok()) {
      std::perror(path);
      return 1;
    }
  bad.SetInitialSequence(0x6A3B1C05, 0x0215F7E0);
  Run(good, false);
  Run(bad, true);
  return 0;
}
