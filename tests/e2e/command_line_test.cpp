// Exit codes and messages of the -r command line.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

// The capture holds five frames: three of handshake, then command 7 and its answer with status 0,
// which the program prints as Initialize and AllOK. The writer is destroyed on return, so callers
// get the path of a finished file.
std::string TwoMessageCapture() {
  const std::string path = TempPath("two.pcap");
  PcapWriter writer(path);
  TcpSession s(writer, {{10, 0, 0, 2}, 40000}, {{10, 0, 0, 1}, 700});
  s.Handshake();
  s.ClientSends(MessageBuilder::Command(7).Build());
  s.ServerSends(MessageBuilder::Answer(7, 0).Build());
  return path;
}

// Each row is a separate run that must be refused for its arguments alone, so the capture names in
// it need not exist. A failure is labelled with the row's first argument only, which several rows
// starting with -r or -i share.
TEST(CommandLine, UsageErrorsExitTwo) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--detail=medium", "-r", "x.pcap"},
                                             {"-r"},
                                             {"--measurements=maybe", "-r", "x.pcap"},
                                             {"--color=sometimes", "-r", "x.pcap"},
                                             {"--bogus"},
                                             {"--port800"},
                                             {"-w", "out.pcap"},
                                             {"-r", "a.pcap", "-i", "eth0"},
                                             {"-B", "1024", "-r", "a.pcap"},  // a buffer only for -i
                                             {"-i", "eth0", "-B", "0"},
                                             {"-i", "eth0", "--buffer-size=4194305"},
                                             {"-i", "eth0", "--buffer-size=lots"}}) {
    const RunResult r = RunAnalyzer(args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    // The complaint belongs on stderr, so that output piped to another program stays empty.
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_NE(r.err, "") << args[0];
  }
}

TEST(CommandLine, HelpAndVersionExitZero) {
  const RunResult help = RunAnalyzer({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* option : {"-r", "--detail", "--measurements", "--reflector-pos", "--network-info", "--port800",
                             "--color", "--version", "-i", "-w", "-D", "-Z"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const RunResult version = RunAnalyzer({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // An exact match: a change of the version number has to be made here too.
  EXPECT_EQ(version.out, "kesto-analyzer 2.1.15\n");
}

TEST(CommandLine, DetailLevelsHaveNumberForms) {
  const std::string path = TwoMessageCapture();
  // The last value shows that case is ignored. Only acceptance is checked here, not what each
  // level prints.
  for (const char* level : {"low", "1", "high", "2", "max", "3", "HIGH"})
    EXPECT_EQ(RunAnalyzer({"-r", path, std::string("--detail=") + level}).exit_code, 0) << level;
}

TEST(CommandLine, FileThatCannotBeOpenedExitsOneNamingIt) {
  const RunResult missing = RunAnalyzer({"-r", "/nonexistent/capture.pcap"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("/nonexistent/capture.pcap"), std::string::npos) << missing.err;
  // The system's own reason must reach the user along with the path.
  EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;

  const std::string garbage = TempPath("garbage.pcap");
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // the program runs.
  std::ofstream(garbage) << "this is not a capture file at all";
  const RunResult bad = RunAnalyzer({"-r", garbage});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find(garbage), std::string::npos) << bad.err;
}

TEST(CommandLine, CaptureTruncatedMidFrameDecodesWhatItHoldsThenFails) {
  const std::string path = TwoMessageCapture();
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string cut = TempPath("cut.pcap");
  // Ten bytes off the end cut into the last frame, the answer, and leave the command's frame
  // whole.
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 10);
  const RunResult r = RunAnalyzer({"-r", cut, "--network-info=off"});
  EXPECT_EQ(r.exit_code, 1);
  // The command is still printed, without its answer; the failure shows only in the exit code and
  // on stderr.
  EXPECT_EQ(r.out, "[C] Initialize\n\n");
  EXPECT_NE(r.err.find(cut), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
}

TEST(CommandLine, ColoursOnlyWhenAskedOrOnATerminal) {
  const std::string path = TwoMessageCapture();
  // The output is captured here, not shown on a terminal, so the default must leave out escape
  // sequences.
  const RunResult plain = RunAnalyzer({"-r", path, "--network-info=off"});
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  const RunResult coloured = RunAnalyzer({"-r", path, "--network-info=off", "--color=always"});
  // Each message starts with its own colour, 93 for the command and 92 for the answer, and a
  // single reset comes at the very end.
  EXPECT_EQ(coloured.out,
            "\x1b[93m[C] Initialize\n\n\x1b[92m[A] Initialize\nStatus                    AllOK\n\n\x1b[0m");
  const RunResult never = RunAnalyzer({"-r", path, "--color=never"});
  EXPECT_EQ(never.out.find('\x1b'), std::string::npos);
}

TEST(CommandLine, ReadsPcapng) {
  const std::string path = TempPath("session.pcapng");
  {
    builder::PcapngWriter writer(path);
    TcpSession s(writer, {{10, 0, 0, 2}, 40000}, {{10, 0, 0, 1}, 700});
    s.Handshake();
    s.ClientSends(MessageBuilder::Command(10).Build());
  }
  const RunResult r = RunAnalyzer({"-r", path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Network info is left on here, hence the two header lines. Frames are 250 microseconds apart:
  // the handshake takes 0, 250 and 500, so the command falls at .000750.
  EXPECT_EQ(r.out, "22:13:20.000750 Len:12 Bytes\nSAddr : 10.0.0.2  DAddr : 10.0.0.1\n[C] Park\n\n");
}

}  // namespace
}  // namespace kesto::e2e
