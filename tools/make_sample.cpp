// Writes a plausible short tracker session to a pcap file: a client connects,
// asks for the system status, sets units, initialises the tracker, reads the
// environment, measures single points and a short continuous run, and the
// server reports status changes and one error on the way.
#include <cmath>
#include <cstdio>

#include "capture_builder/capture_builder.h"

using namespace kesto::builder;

namespace {

Bytes SingleMeasResult(double x, double y, double z) {
  MessageBuilder m = MessageBuilder::Result(2, 0);
  m.I32(0).I32(0).F64(x).F64(y).F64(z);
  for (double std : {0.0000123456, 0.0000234567, 0.0000098765, 0.0000281234}) m.F64(std);
  for (double pe : {0.00001201, -0.00000822, 0.00000345}) m.F64(pe);
  for (double ap : {0.00001512, 0.00001498, 0.00001021, 0.00002367}) m.F64(ap);
  m.F64(20.5).F64(1013.25).F64(45.0);
  return m.Build();
}

Bytes MultiMeasurement(int count) {
  MessageBuilder m = MessageBuilder::Result(3, 0);
  m.I32(count).I32(1).I32(0).F64(20.5).F64(1013.25).F64(45.0);
  for (int k = 0; k < count; ++k) {
    const double t = 0.01 * k;
    m.I32(0).I32(1000 + 10 * k).I32(0);
    m.F64(1250.0 + 10.0 * std::cos(t)).F64(-340.5 + 10.0 * std::sin(t)).F64(102.25 + 0.1 * k);
  }
  return m.Build();
}

Bytes StatusChange(std::int32_t event) { return MessageBuilder::OfType(8).I32(event).Build(); }

}  // namespace

int main(int argc, char** argv) {
  return WriteCaptureFile(argc, argv, [](PcapWriter& writer) {
    TcpSession s(writer, {{192, 168, 10, 20}, 50123}, {{192, 168, 10, 5}, 700}, 1765962000);
    s.Handshake();
    s.ServerSends(StatusChange(999));  // KV_SSC_ServerStarted

    s.ClientSends(MessageBuilder::Command(1).Build());  // GetSystemStatus
    s.ServerSends(MessageBuilder::Answer(1, 0)
                      .I32(0)                 // last result status
                      .I32(5).I32(3).I32(2)   // processor, laser, distance meter
                      .I32(2).I32(1).I32(15)  // version
                      .I32(2)                 // weather monitor
                      .I32(0).I32(391107)     // flags, serial number
                      .Build());
    s.ServerSends(StatusChange(1));  // KV_SSC_LaserWarmedUp

    s.ClientSends(MessageBuilder::Command(5).I32(1).I32(1).I32(0).I32(1).I32(0).Build());  // SetUnits
    s.ServerSends(MessageBuilder::Answer(5, 0).Build());
    s.ServerSends(StatusChange(6));  // KV_SSC_UnitsChanged

    s.ClientSends(MessageBuilder::Command(7).Build());  // Initialize
    s.ServerSends(MessageBuilder::Answer(7, 0).Build());
    s.ServerSends(StatusChange(151));

    s.ClientSends(MessageBuilder::Command(21).Build());  // GetEnvironmentParams
    s.ServerSends(MessageBuilder::Answer(21, 0).F64(20.5).F64(1013.25).F64(45.0).Build());

    s.ClientSends(MessageBuilder::Command(49).Build());  // StartMeasurement
    s.ServerSends(MessageBuilder::Answer(49, 0).Build());
    s.ServerSends(SingleMeasResult(1250.123456, -340.5, 102.25));
    s.ClientSends(MessageBuilder::Command(49).Build());
    // The answer and the result travel in one segment.
    s.ServerSends(Concat({MessageBuilder::Answer(49, 0).Build(), SingleMeasResult(1250.2, -341.75, 102.3)}));

    s.ClientSends(MessageBuilder::Command(24).I32(1).Build());  // SetMeasurementMode
    s.ServerSends(MessageBuilder::Answer(24, 0).Build());
    s.ServerSends(StatusChange(17));  // KV_SSC_MeasurementModeChanged
    s.ClientSends(MessageBuilder::Command(49).Build());
    s.ServerSends(MessageBuilder::Answer(49, 0).Build());
    s.ServerSends(MultiMeasurement(3));
    s.ServerSends(MultiMeasurement(45));  // larger than one segment
    s.ClientSends(MessageBuilder::Command(52).Build());  // StopMeasurement
    s.ServerSends(MessageBuilder::Answer(52, 0).Build());

    s.ServerSends(MessageBuilder::OfType(1).I32(0).I32(701).Build());  // Error: Beam Broken
    s.ServerSends(StatusChange(26));  // KV_SSC_MeasStatus_Busy
    s.ClientSends(MessageBuilder::Command(10).Build());  // Park
    s.ServerSends(MessageBuilder::Answer(10, 0).Build());
    s.Close();
  });
}
