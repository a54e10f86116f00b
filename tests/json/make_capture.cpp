// Writes the capture the database test loads: two clients of one tracker,
// GetEnvironmentParams answers whose reals are whole numbers in one field
// (20.0, 21.0, ...: a reader that infers types from the text must still take
// them for reals) and not in others (1013.25, 1000.25, 45.5), a command and
// its answer with a boolean, named values, a status change, a measurement
// result and a command that is never answered.
//
// Usage: kesto-json-capture FILE
#include <cstdio>
#include <string>

#include "capture_builder/capture_builder.h"

namespace {

using kesto::builder::Endpoint;
using kesto::builder::MessageBuilder;
using kesto::builder::PcapWriter;
using kesto::builder::TcpSession;

constexpr std::int64_t kStart = 1765962000;  // 2025-12-17T09:00:00Z
const Endpoint kTracker{{192, 168, 1, 5}, 700};
const Endpoint kClientA{{192, 168, 1, 20}, 51000};
const Endpoint kClientB{{192, 168, 1, 21}, 51001};

MessageBuilder Environment(double temperature, double pressure, double humidity) {
  return std::move(MessageBuilder::Answer(21, 0).F64(temperature).F64(pressure).F64(humidity));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kesto-json-capture FILE\n");
    return 2;
  }
  PcapWriter writer(argv[1]);
  if (!writer.ok()) {
    std::fprintf(stderr, "cannot create %s\n", argv[1]);
    return 1;
  }
  TcpSession a(writer, kClientA, kTracker, kStart);
  TcpSession b(writer, kClientB, kTracker, kStart);
  a.SetTime(kStart, 0);
  a.Handshake();
  a.SetTime(kStart, 1000);
  a.ClientSends(MessageBuilder::Command(11).I32(1).Build());  // SwitchLaser on
  a.SetTime(kStart, 3250);
  a.ServerSends(MessageBuilder::Answer(11, 0).Build());
  a.SetTime(kStart, 10000);
  a.ClientSends(MessageBuilder::Command(21).Build());
  a.SetTime(kStart, 12500);
  a.ServerSends(Environment(20.0, 1013.25, 45.0).Build());
  b.SetTime(kStart, 20000);
  b.Handshake();
  b.SetTime(kStart, 21000);
  b.ClientSends(MessageBuilder::Command(21).Build());
  b.SetTime(kStart, 22000);
  b.ServerSends(Environment(21.0, 1000.25, 45.5).Build());
  a.SetTime(kStart, 30000);
  a.ClientSends(MessageBuilder::Command(6).Build());  // GetUnits
  a.SetTime(kStart, 31000);
  a.ServerSends(MessageBuilder::Answer(6, 0).I32(0).I32(1).I32(0).I32(1).I32(0).Build());
  a.SetTime(kStart, 40000);
  a.ServerSends(MessageBuilder::OfType(8).I32(1).Build());  // a status change
  a.SetTime(kStart, 50000);
  {
    MessageBuilder result = MessageBuilder::Result(2, 0);  // SingleMeasResult
    result.I32(0).I32(1);
    for (double v : {1000.0, -2.5, 0.125, 0.001, 0.002, 0.003, 0.0035, 1e-5, 2e-5, 3e-5, 0.01, 0.02, 0.03, 0.04})
      result.F64(v);
    result.F64(22.0).F64(1013.25).F64(50.0);
    a.ServerSends(result.Build());
  }
  a.SetTime(kStart, 60000);
  a.ClientSends(MessageBuilder::Command(21).Build());
  a.SetTime(kStart, 61500);
  a.ServerSends(Environment(22.0, 1000.0, 50.0).Build());
  b.SetTime(kStart, 70000);
  b.ClientSends(MessageBuilder::Command(21).Build());  // never answered
  return 0;
}
