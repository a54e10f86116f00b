// What reaches the user's terminal: the JSON lines escape the characters that
// reorder or hide text as the text does, messages on standard error escape
// the file names and arguments they quote, and a summary that cannot be
// written on standard error fails the run.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::MessageBuilder;
using builder::TcpSession;


// A reflector name that would show reversed, or as a name it is not: the
// right-to-left override, an isolate, a zero-width space, the Arabic letter
// mark, a zero-width no-break space and a line separator.
constexpr char16_t kTrickyName[] = u"A\u202Eb\u2066c\u200Bd\u061Ce\uFEFFf\u2028g";

std::string ReflectorCapture() {
  return SessionCapture("reflector", [](TcpSession& s) {
    s.ServerSends(MessageBuilder::Answer(42, 0).I32(1).I32(7).I32(1).F64(0.0).Text(kTrickyName, 32).Build());
  });
}

TEST(OutputSafety, JsonEscapesWhatTheTextEscapes) {
  const std::string path = ReflectorCapture();
  const std::vector<std::string> options{"--network-info=off", "--detail=high"};
  std::vector<std::string> args{"-r", path};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult text = RunAnalyzer(args);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("\nReflectorName             A\\u{202E}b\\u{2066}c\\u{200B}d\\u{061C}e\\u{FEFF}f\\u{2028}g\n"),
            std::string::npos)
      << text.out;

  args.push_back("--format=json");
  const RunResult json = RunAnalyzer(args);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_NE(json.out.find("\"ReflectorName\":\"A\\u202eb\\u2066c\\u200bd\\u061ce\\ufefff\\u2028g\""),
            std::string::npos)
      << json.out;
  // Nothing of the name is left raw: the line is plain ASCII.
  EXPECT_TRUE(std::all_of(json.out.begin(), json.out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));

  // A JSON parser reads the name back as it was sent.
  if (!HaveTool("python3")) GTEST_SKIP() << "python3 is not installed";
  const std::string lines = TempPath("lines.json");
  std::ofstream(lines) << json.out;
  const RunResult parsed = RunProgram(
      {"python3", "-c",
       "import json,sys; m=[json.loads(l) for l in open(sys.argv[1]) if '\"fields\"' in l][0]; "
       "sys.exit(0 if m['fields']['ReflectorName'] == sys.argv[2] else 1)",
       lines, "A\u202Eb\u2066c\u200Bd\u061Ce\uFEFFf\u2028g"});
  EXPECT_EQ(parsed.exit_code, 0) << parsed.err;
  ExpectJsonAgreesWithText(path, options, text.out);
}

TEST(OutputSafety, MessagesEscapeTheNamesAndArgumentsTheyQuote) {
  const std::string path = ReflectorCapture();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;
  };
  const std::vector<Case> cases{
      {{"-r", "/nonexistent/\x1b]0;owned\x07\xff.pcap"},
       1,
       "kesto-analyzer: cannot open /nonexistent/\\x1B]0;owned\\x07\\xFF.pcap: No such file or directory\n"},
      {{"-r", path, "-w", "/nonexistent/\xe2\x80\xae" "evil.pcap"},
       1,
       "kesto-analyzer: cannot create /nonexistent/\\u{202E}evil.pcap: No such file or directory\n"},
      {{"trace\x1b[2J.pcap"},
       2,
       "kesto-analyzer: \"trace\\x1B[2J.pcap\" looks like a capture file: to decode it, give -r trace\\x1B[2J.pcap; "
       "see --help\n"},
      {{"-r", path, "--detail=\x1b[31mhigh"},
       2,
       "kesto-analyzer: --detail: \"\\x1B[31mhigh\" is not a detail level (low, high, max or 1, 2, 3); see --help\n"},
      {{"--bogus\x9b" "2J"}, 2, "kesto-analyzer: unknown option --bogus\\x9B2J; see --help\n"},
      {{"-r", path, "--only=tag=\xc2\x9b"}, 2,
       "kesto-analyzer: --only: \"\\x9B\" is not a tag (C, A, PC, PA, R, PR or S); see --help\n"},
      {{"-r", path, "host \x1b[31m"},
       2,
       "kesto-analyzer: the capture filter \"host \\x1B[31m\" cannot be used: can't parse filter expression: "
       "syntax error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const RunResult r = RunAnalyzer(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, c.err);
  }
}

// Runs the analyzer with standard output to /dev/null and standard error to
// /dev/full; returns its exit code.
int RunWithFullStandardError(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    const int full = open("/dev/full", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(full, 2);
    ExecAnalyzer(args);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(OutputSafety, AFailedWriteOnStandardErrorFailsTheRun) {
  const std::string path = ReflectorCapture();
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const std::vector<Case> cases{
      {{"-r", path}, 0},                               // nothing to say on standard error
      {{"-r", path, "--stats"}, 1},                    // the summary is lost
      {{"-r", path, "--stats", "--format=json"}, 1},   // so is its JSON form
      {{"-r", "/nonexistent.pcap"}, 1},
      {{"-r", path, "--detail=medium"}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunWithFullStandardError(c.args), c.exit_code) << c.args.back();
  }
}

}  // namespace
}  // namespace kesto::e2e
