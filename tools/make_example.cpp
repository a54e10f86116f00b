// Writes the bundled example of a busy minute at the tracker server, the
// capture the README's examples decode (examples/three-clients.pcap):
//
//   stream 0  192.168.10.20:50200, a measuring station: connects, sets the
//             units and the measurement mode, starts a measurement and takes
//             a multi-measurement result of 10 records every 100 ms for a
//             minute; at +30 s the beam is broken (an Error result and a
//             status change) and the results stop for three seconds; then
//             it stops the measurement and closes the connection.
//   stream 1  192.168.10.21:50201, a monitor: connects and asks for the
//             environment every second, answered within 1 to 4 ms, except
//             the question of +12.53 s, which the server never answers (the
//             next one's answer leaves it behind); its SetUnits of +15.7 s
//             fails (WrongParameter); at +41 s the server resets the
//             connection while two of its commands wait.
//   stream 2  192.168.10.22:50202, a client connected before the capture
//             began (no opening seen): its Initialize of +5 s is answered
//             7.5 s later (past the answer timeout of 5 s), its
//             SetMeasurementMode of +30.5 s (an unlisted mode) fails, and
//             its Park of +58 s gets no answer before the capture ends, the
//             connection still open.
//
// The same file every time: nothing random, the times fixed.
//
//   kesto-make-example OUTPUT.pcap
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "capture_builder/capture_builder.h"

using namespace kesto::builder;

namespace {

constexpr std::int64_t kStart = 1765965600;  // 2025-12-17T10:00:00Z

Bytes MultiMeasurement(int series, int count) {
  MessageBuilder m = MessageBuilder::Result(3, 0);
  m.I32(count).I32(1).I32(0).F64(20.5).F64(1013.25).F64(45.0);
  for (int k = 0; k < count; ++k) {
    // A reflector carried slowly along an arc of 200 mm radius.
    const double t = 0.001 * (series * count + k);
    m.I32(0).I32(series * 100 + 10 * k).I32(0);
    m.F64(1250.0 + 200.0 * std::cos(t)).F64(-340.5 + 200.0 * std::sin(t)).F64(102.25 + 0.5 * t);
  }
  return m.Build();
}

Bytes StatusChange(std::int32_t event) { return MessageBuilder::OfType(8).I32(event).Build(); }

// Millimeter, Degree, Celsius, HPascal, RH.
Bytes Units() { return MessageBuilder::Answer(6, 0).I32(1).I32(1).I32(0).I32(1).I32(0).Build(); }

// The steps of the three connections, each at its time in milliseconds
// after kStart, run in the order of their times (a step's frames are 250 µs
// apart).
class Timeline {
 public:
  void At(TcpSession& s, std::int64_t ms, std::function<void(TcpSession&)> step) {
    steps_.push_back({ms, &s, std::move(step)});
  }
  void Run() {
    std::stable_sort(steps_.begin(), steps_.end(), [](const Step& a, const Step& b) { return a.ms < b.ms; });
    for (Step& step : steps_) {
      step.session->SetTime(kStart + step.ms / 1000, static_cast<std::int32_t>(step.ms % 1000) * 1000);
      step.run(*step.session);
    }
  }

 private:
  struct Step {
    std::int64_t ms;
    TcpSession* session;
    std::function<void(TcpSession&)> run;
  };
  std::vector<Step> steps_;
};

void MeasuringStation(Timeline& t, TcpSession& s) {
  t.At(s, 0, [](TcpSession& c) { c.Handshake(); });
  t.At(s, 10, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(1).Build()); });  // GetSystemStatus
  t.At(s, 12, [](TcpSession& c) {
    c.ServerSends(MessageBuilder::Answer(1, 0)
                      .I32(0)                 // last result status
                      .I32(5).I32(3).I32(2)   // processor, laser, distance meter
                      .I32(2).I32(1).I32(15)  // version
                      .I32(2)                 // weather monitor
                      .I32(0).I32(391107)     // flags, serial number
                      .Build());
  });
  t.At(s, 20, [](TcpSession& c) {  // SetUnits: Millimeter, Degree, Celsius, HPascal, RH
    c.ClientSends(MessageBuilder::Command(5).I32(1).I32(1).I32(0).I32(1).I32(0).Build());
  });
  t.At(s, 22, [](TcpSession& c) {
    c.ServerSends(MessageBuilder::Answer(5, 0).Build());
    c.ServerSends(StatusChange(6));  // KV_SSC_UnitsChanged
  });
  t.At(s, 100, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(24).I32(1).Build()); });
  t.At(s, 102, [](TcpSession& c) {
    c.ServerSends(MessageBuilder::Answer(24, 0).Build());
    c.ServerSends(StatusChange(17));  // KV_SSC_MeasurementModeChanged
  });
  t.At(s, 200, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(49).Build()); });  // StartMeasurement
  t.At(s, 201, [](TcpSession& c) { c.ServerSends(MessageBuilder::Answer(49, 0).Build()); });
  int series = 0;
  for (std::int64_t ms = 300; ms < 60000; ms += 100) {
    if (ms > 30000 && ms < 33000) continue;  // the beam is broken
    t.At(s, ms, [n = series++](TcpSession& c) {
      c.ServerSends(MultiMeasurement(n, 10));
      if (n % 8 == 7) c.ClientAcks();
    });
  }
  t.At(s, 30050, [](TcpSession& c) {
    c.ServerSends(MessageBuilder::OfType(1).I32(0).I32(701).Build());  // Error: Beam Broken
    c.ServerSends(StatusChange(26));                                    // KV_SSC_MeasStatus_Busy
  });
  t.At(s, 60000, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(52).Build()); });  // StopMeasurement
  t.At(s, 60002, [](TcpSession& c) { c.ServerSends(MessageBuilder::Answer(52, 0).Build()); });
  t.At(s, 60100, [](TcpSession& c) { c.Close(); });
}

void Monitor(Timeline& t, TcpSession& s) {
  t.At(s, 500, [](TcpSession& c) { c.Handshake(); });
  for (int k = 1; k <= 40; ++k) {
    const std::int64_t asked = 1000 * k + 530;
    t.At(s, asked, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(21).Build()); });
    if (k == 12) continue;  // never answered
    t.At(s, asked + 1 + k % 4, [k](TcpSession& c) {
      c.ServerSends(MessageBuilder::Answer(21, 0).F64(20.5 + 0.01 * k).F64(1013.25).F64(45.0).Build());
    });
  }
  t.At(s, 15700, [](TcpSession& c) {  // SetUnits with a length unit the server does not know
    c.ClientSends(MessageBuilder::Command(5).I32(7).I32(1).I32(0).I32(1).I32(0).Build());
  });
  t.At(s, 15702, [](TcpSession& c) { c.ServerSends(MessageBuilder::Answer(5, 3).Build()); });
  t.At(s, 15750, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(6).Build()); });  // GetUnits
  t.At(s, 15751, [](TcpSession& c) { c.ServerSends(Units()); });
  t.At(s, 40800, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(6).Build()); });
  t.At(s, 40810, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(1).Build()); });
  t.At(s, 41000, [](TcpSession& c) { c.ServerResets(); });
}

void LateClient(Timeline& t, TcpSession& s) {
  t.At(s, 5000, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(7).Build()); });  // Initialize
  t.At(s, 12500, [](TcpSession& c) { c.ServerSends(MessageBuilder::Answer(7, 0).Build()); });
  t.At(s, 20000, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(6).Build()); });  // GetUnits
  t.At(s, 20001, [](TcpSession& c) { c.ServerSends(Units()); });
  t.At(s, 30500, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(24).I32(42).Build()); });
  t.At(s, 30503, [](TcpSession& c) { c.ServerSends(MessageBuilder::Answer(24, 3).Build()); });
  t.At(s, 58000, [](TcpSession& c) { c.ClientSends(MessageBuilder::Command(10).Build()); });  // Park
}

}  // namespace

int main(int argc, char** argv) {
  return WriteCaptureFile(argc, argv, [](PcapWriter& writer) {
    const Endpoint server{{192, 168, 10, 5}, 700};
    TcpSession station(writer, {{192, 168, 10, 20}, 50200}, server, kStart);
    TcpSession monitor(writer, {{192, 168, 10, 21}, 50201}, server, kStart);
    TcpSession late(writer, {{192, 168, 10, 22}, 50202}, server, kStart);
    Timeline timeline;
    MeasuringStation(timeline, station);
    Monitor(timeline, monitor);
    LateClient(timeline, late);
    timeline.Run();
  });
}
