/*
 * Builds a one-connection capture with command 7 and its answer, decodes it and compares the whole
 * output with a string held here.
 */
#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

TEST(Smoke, InitializeCommandAndAnswer) {
  const std::string path = TempPath("init.pcap");
  {
    // The inner block destroys the session and the writer before the analyzer opens the file.
    PcapWriter writer(path);
    TcpSession s(writer, {{10, 0, 0, 2}, 40000}, {{10, 0, 0, 1}, 700});
    s.Handshake();
    s.ClientSends(MessageBuilder::Command(7).Build());
    s.ServerSends(MessageBuilder::Answer(7, 0).Build());
  }
  const RunResult r = RunAnalyzer({"-r", path, "--network-info=off"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[C] Initialize\n\n[A] Initialize\nStatus                    AllOK\n\n");
}

}  // namespace
}  // namespace kesto::e2e
