// How the command line fails: write errors on the output, files that cannot
// be opened or created, usage errors said in one plain sentence, and the
// interactive program started without a terminal.
#include <csignal>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::MessageBuilder;
using builder::TcpSession;

// Writes 2000 commands with an answer each, 4000 messages in all, so that a decoding has plenty to
// print when its output fails. The capture lands in the running test's folder through
// SessionCapture.
std::string ManyMessages() {
  return SessionCapture("many", [](TcpSession& s) {
    for (int i = 0; i < 2000; ++i) {
      s.ClientSends(MessageBuilder::Command(7).Build());
      s.ServerSends(MessageBuilder::Answer(7, 0).Build());
    }
  });
}

// Reads until read() gives 0 or fails; both end the text in the same way. On a pipe the 0 comes
// only once no process holds the write end.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// Runs the program with standard output on `out_fd` and SIGPIPE ignored or
// not; returns the exit code (128 + signal when a signal ended it) and
// standard error.
std::pair<int, std::string> RunWithOutput(const std::vector<std::string>& args, int out_fd, bool ignore_sigpipe) {
  int err_pipe[2];
  // The code -1 cannot come from a child, whose results run from 0 upwards, so a failed pipe does
  // not pass for a result of the program.
  if (pipe(err_pipe) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_fd, 1);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    // Both dispositions survive the exec. The default is set outright as well, since a SIGPIPE
    // already ignored in the test process would otherwise be inherited by the child.
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    // Does not return: it either becomes the analyzer or ends the child with 127, so the child
    // never runs the parent's lines below.
    ExecAnalyzer(args);
  }
  // The parent must drop its own write end first, or ReadAll would wait forever for an end of
  // file.
  close(err_pipe[1]);
  // Standard error is drained before waitpid: a child that filled the pipe would block in its
  // write while the parent waited for it to end.
  const std::string err = ReadAll(err_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by SIGPIPE, signal 13 on Linux, gives 128 + 13 = 141, the number a shell would
  // report.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
}

TEST(Errors, WriteFailureOnTheOutputStopsWithItsCause) {
  const std::string path = ManyMessages();
  // /dev/full opens like an ordinary file and fails writes with ENOSPC, which gives a full disk
  // without filling one.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  const auto [code, err] = RunWithOutput({"-r", path}, full, false);
  close(full);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err, "kesto-analyzer: cannot write to standard output: No space left on device\n");
}

TEST(Errors, ClosedPipeEndsQuietlyBySigpipeOrSaysSoWhenIgnored) {
  const std::string path = ManyMessages();
  // With the default disposition the signal ends the program at its write, before it can print a
  // word. With the signal ignored the same write fails with EPIPE, and the program has to report
  // it and exit with 1.
  for (const bool ignored : {false, true}) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // This must come before the fork in RunWithOutput: a read end inherited by the child would
    // keep the pipe alive, and the write would not fail.
    close(out[0]);  // the reader is gone, as after `| head -1`
    const auto [code, err] = RunWithOutput({"-r", path}, out[1], ignored);
    close(out[1]);
    if (ignored) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(err, "kesto-analyzer: cannot write to standard output: Broken pipe\n");
    } else {
      EXPECT_EQ(code, 128 + SIGPIPE);
      EXPECT_EQ(err, "");
    }
  }
}

TEST(Errors, FileErrorsNameTheFileOnce) {
  const RunResult missing = RunAnalyzer({"-r", "/nonexistent.pcap"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "kesto-analyzer: cannot open /nonexistent.pcap: No such file or directory\n");
  const std::string path = ManyMessages();
  // The capture is readable here, so the output file is the one at fault. The empty standard
  // output checked below shows that no decoded text came before the error.
  const RunResult create = RunAnalyzer({"-r", path, "-w", "/nonexistent/out.pcap"});
  EXPECT_EQ(create.exit_code, 1);
  EXPECT_EQ(create.out, "");
  EXPECT_EQ(create.err, "kesto-analyzer: cannot create /nonexistent/out.pcap: No such file or directory\n");
  // Unlike the path above, /dev/full can be opened, so the error comes from writing and has its
  // own wording. It is no regular file, so RunAnalyzer does not try to compare its contents
  // between the two runs.
  const RunResult full = RunAnalyzer({"-r", path, "-w", "/dev/full"});
  EXPECT_EQ(full.exit_code, 1);
  EXPECT_EQ(full.err, "kesto-analyzer: /dev/full: writing failed: No space left on device\n");
}

TEST(Errors, BareFileNameIsAUsageErrorSuggestingR) {
  const std::string path = ManyMessages();
  // The first name is a capture that exists, the second one that this test does not create; the
  // hint must be the same for both. Without -r, RunAnalyzer starts the program just once.
  for (const std::string& name : {path, std::string("trace.pcap")}) {
    const RunResult r = RunAnalyzer({name});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "kesto-analyzer: \"" + name + "\" looks like a capture file: to decode it, give -r " + name +
                         "; see --help\n");
  }
}

TEST(Errors, InteractiveProgramWithoutATerminalSaysSo) {
  // RunProgram puts /dev/null on standard input, so the program finds no terminal there. The
  // expected code is 1, as for a failed run, and not the 2 of a usage error.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"/NICNR", "1"}, {"/Port800Sniff"}}) {
    const RunResult r = RunAnalyzer(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "kesto-analyzer: the interactive program reads its keys from a terminal, and standard input is none; "
              "to decode a capture file give -r FILE (--help lists the options)\n");
  }
}

TEST(Errors, OptionErrorsAreOnePlainSentence) {
  // `sentence` leaves out the program's name in front and the "; see --help" behind, which the
  // loop adds to each case.
  struct Case {
    std::vector<std::string> args;
    std::string sentence;
  };
  // The file x is not created here: the expected sentence is about the options, so they must be
  // judged before the file is opened. A value in quotes is the part at fault, not the whole
  // argument: "--port=700," is split at the comma, and the empty piece after it is what gets
  // reported.
  const std::vector<Case> cases{
      {{"--bogus"}, "unknown option --bogus"},
      {{"-r"}, "-r needs a value"},
      {{"--detail=medium", "-r", "x"}, "--detail: \"medium\" is not a detail level (low, high, max or 1, 2, 3)"},
      {{"--network-info=maybe", "-r", "x"}, "--network-info: \"maybe\" is not on/off, yes/no, true/false or 1/0"},
      {{"--port800=maybe", "-r", "x"}, "--port800: \"maybe\" is not on/off, yes/no, true/false or 1/0"},
      {{"--color=sometimes", "-r", "x"}, "--color: \"sometimes\" is not auto, always or never"},
      {{"--port=0", "-r", "x"}, "--port: \"0\" is not a port number (1 to 65535) or auto"},
      {{"--port=700,", "-r", "x"}, "--port: \"\" is not a port number (1 to 65535) or auto"},
      {{"-c", "none", "-r", "x"}, "-c: \"none\" is not a count of messages (1 or more)"},
      {{"--unknown=show", "-r", "x"}, "--unknown: \"show\" is not none or hex"},
      {{"--only=tag=X", "-r", "x"}, "--only: \"X\" is not a tag (C, A, PC, PA, R, PR or S)"},
      {{"--only=id=seven", "-r", "x"}, "--only: \"seven\" in \"id=seven\" is not a number"},
      {{"--only=tag!=A", "-r", "x"}, "--only: \"tag!=A\": only status can be compared with !="},
      {{"--only=A,,B", "-r", "x"}, "--only: an empty term in \"A,,B\""},
      {{"-tttttt", "-r", "x"}, "-t can be given at most five times (-ttttt)"},
      {{"-r", "a.pcap", "-i", "eth0"}, "-r and -i cannot be used together"},
      {{"-D", "-i", "eth0"}, "-D lists the interfaces and takes no -r, -i or -w"},
      {{"-w", "out.pcap"}, "-w needs -r FILE or -i IFACE to take frames from"},
      {{"--pcapng", "-r", "x"}, "--pcapng goes with -w FILE"},
      {{"--port800"}, "nothing to do: give -r FILE, -i IFACE or -D"},
      {{"-r", "x.pcap", "-w", "x.pcap"}, "-w x.pcap would overwrite the file -r reads"},
      // -w - is the capture on standard output: no decoding beside it.
      {{"-r", "x.pcap", "-w", "-", "--print"},
       "--print cannot go with -w -: the capture and the decoding would share standard output"},
      {{"-i", "eth0", "--print", "-w", "-"},
       "--print cannot go with -w -: the capture and the decoding would share standard output"},
  };
  for (const Case& c : cases) {
    const RunResult r = RunAnalyzer(c.args);
    // The first argument is printed on a failure to tell which case broke.
    EXPECT_EQ(r.exit_code, 2) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, "kesto-analyzer: " + c.sentence + "; see --help\n") << c.args[0];
  }
}

TEST(Errors, SwitchesTakeEveryOnOffSpelling) {
  const std::string path =
      SessionCapture("one", [](TcpSession& s) { s.ClientSends(MessageBuilder::Command(7).Build()); });
  const std::string with_lines = RunAnalyzer({"-r", path}).out;
  const std::string without = RunAnalyzer({"-r", path, "--network-info=off"}).out;
  // Stops the test if the switch changes nothing, because the comparisons below could then not
  // tell on from off.
  ASSERT_NE(with_lines, without);
  // The run without the switch is the reference for "on", so this also pins the default. Capitals
  // are in the list because case must not matter.
  for (const char* on : {"on", "yes", "true", "1", "ON", "Yes"}) {
    EXPECT_EQ(RunAnalyzer({"-r", path, std::string("--network-info=") + on}).out, with_lines) << on;
    // Only acceptance is checked for this switch; its output is not compared.
    EXPECT_EQ(RunAnalyzer({"-r", path, std::string("--port800=") + on}).exit_code, 0) << on;
  }
  for (const char* off : {"off", "no", "false", "0", "OFF", "No"}) {
    EXPECT_EQ(RunAnalyzer({"-r", path, std::string("--network-info=") + off}).out, without) << off;
    // Network information is switched off too, so that the result can be compared with `without`:
    // an accepted "off" for the frame information must add nothing to it.
    EXPECT_EQ(RunAnalyzer({"-r", path, std::string("--frame-info=") + off, "--network-info=off"}).out, without) << off;
  }
}

TEST(Errors, HelpIsWrittenForPeople) {
  const RunResult help = RunAnalyzer({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  // The line breaks around a heading make sure that it stands on a line of its own, not within a
  // sentence.
  for (const char* part : {"Usage:", "\nCapture:\n", "\nDisplay:\n", "\nExit codes:", "\nExamples:\n",
                           "the interactive program"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  // The search covers the whole help text, so a brace or an arrow in an example would fail here
  // too.
  for (const char* internal : {"{", "->", "FAILED", "TEXT", "REQUIRED"})
    EXPECT_EQ(help.out.find(internal), std::string::npos) << internal;
  EXPECT_EQ(RunAnalyzer({"-h"}).out, help.out);
}

}  // namespace
}  // namespace kesto::e2e
