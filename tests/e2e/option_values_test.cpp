// The values options take: an empty one is a usage error for every option
// that takes a value, the --only terms are checked against what a message
// can hold, and the capture filter is compiled on its own before it is joined
// to the ports, from a file and live.
#include <filesystem>
#include <regex>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::MessageBuilder;
using builder::TcpSession;


std::string Usage(const std::string& sentence) { return "kesto-analyzer: " + sentence + "; see --help\n"; }

std::string Conversation() {
  return SessionCapture("conversation", [](TcpSession& s) {
    s.ClientSends(MessageBuilder::Command(7).Build());
    s.ServerSends(MessageBuilder::Answer(7, 0).Build());
    s.ClientSends(MessageBuilder::Command(1).Build());
    s.ServerSends(MessageBuilder::Answer(1, 3).Build());  // WrongParameter
  });
}

struct Case {
  std::vector<std::string> args;
  std::string sentence;
};

void ExpectUsageErrors(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    const RunResult r = RunAnalyzer(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, Usage(c.sentence));
  }
}

TEST(OptionValues, AnEmptyValueIsAUsageError) {
  const std::string path = Conversation();
  const std::string out = TempPath("out.pcap");
  ExpectUsageErrors({
      // Not run as root by an empty user name, not decoded instead of written.
      {{"-r", path, "-Z", ""}, "-Z needs a value, not an empty one"},
      {{"-r", path, "-w", ""}, "-w needs a value, not an empty one"},
      {{"-r", path, "-c", ""}, "-c needs a value, not an empty one"},
      {{"-i", "lo", "-B", ""}, "-B needs a value, not an empty one"},
      {{"-i", "lo", "--buffer-size="}, "--buffer-size needs a value, not an empty one"},
      {{"-r", path, "--port", ""}, "--port needs a value, not an empty one"},
      {{"-r", path, "--port="}, "--port needs a value, not an empty one"},
      {{"-i", ""}, "-i needs a value, not an empty one"},
      {{"-r", ""}, "-r needs a value, not an empty one"},
      {{"-r", path, "--only", ""}, "--only needs a value, not an empty one"},
      {{"-r", path, "--detail="}, "--detail needs a value, not an empty one"},
      {{"-r", path, "--stats="}, "--stats takes on or off (or nothing), not an empty value"},
      {{"-r", path, "--port800="}, "--port800 takes on or off (or nothing), not an empty value"},
  });
  EXPECT_FALSE(std::filesystem::exists(out));
}

// Every option --help shows with a value, in both of its forms when it has a
// long name: the table of options and this check cannot drift apart.
TEST(OptionValues, EveryOptionOfHelpRefusesAnEmptyValue) {
  const std::string path = Conversation();
  const RunResult help = RunAnalyzer({"--help"});
  ASSERT_EQ(help.exit_code, 0);
  const std::regex label(R"(^  (-[A-Za-z])?(, )?(--[a-z0-9-]+)?(\[=on\|off\]|[= ]\S+)?( |$))");
  std::vector<Case> cases;
  std::istringstream lines(help.out);
  bool in_options = false;
  for (std::string line; std::getline(lines, line);) {
    if (line == "Capture:" || line == "Display:" || line == "Other:") in_options = true;
    if (line.starts_with("Switches take")) in_options = false;
    std::smatch m;
    if (!in_options || !std::regex_search(line, m, label) || (!m[1].matched && !m[3].matched)) continue;
    const std::string value = m[4];
    if (value.empty()) continue;  // a flag
    const std::string name = m[3].matched ? m[3].str() : m[1].str();
    if (value == "[=on|off]") {
      cases.push_back({{"-r", path, name + "="}, name + " takes on or off (or nothing), not an empty value"});
      continue;
    }
    for (const std::string& given : {m[1].str(), m[3].str()}) {
      if (given.empty()) continue;
      cases.push_back({{"-r", path, given, ""}, std::string(m[1].matched ? m[1].str() : given) +
                                                    " needs a value, not an empty one"});
      if (given.starts_with("--"))
        cases.push_back({{"-r", path, given + "="}, given + " needs a value, not an empty one"});
    }
  }
  // -r -i -w -B -Z --port -c --flow-idle, eight display options, five switches.
  EXPECT_GE(cases.size(), 25u);
  // "-r FILE ''": the -r given last is the empty one.
  ExpectUsageErrors(cases);
}

TEST(OptionValues, OnlyTermsAreChecked) {
  const std::string path = Conversation();
  ExpectUsageErrors({
      {{"-r", path, "--only=["}, "--only: \"[\" is not a pattern: a \"[\" without its \"]\""},
      {{"-r", path, "--only=Get[A-"}, "--only: \"Get[A-\" is not a pattern: a \"[\" without its \"]\""},
      {{"-r", path, "--only=name=[!]"}, "--only: \"[!]\" in \"name=[!]\" is not a pattern: a \"[\" without its \"]\""},
      {{"-r", path, "--only=Get\\"}, "--only: \"Get\\\" is not a pattern: it ends in a lone \"\\\""},
      {{"-r", path, "--only=status=[All"},
       "--only: \"[All\" in \"status=[All\" is not a pattern: a \"[\" without its \"]\""},
      {{"-r", path, "--only=id=4294969296"},
       "--only: \"4294969296\" in \"id=4294969296\" is out of range (a command id is a 32-bit number, "
       "-2147483648 to 2147483647)"},
      {{"-r", path, "--only=type=0x80000000"},
       "--only: \"0x80000000\" in \"type=0x80000000\" is out of range (a data type is a 32-bit number, "
       "-2147483648 to 2147483647)"},
      {{"-r", path, "--only=tag=Q"}, "--only: \"Q\" is not a tag (C, A, PC, PA, R, PR or S)"},
  });
  // An unknown status name: refused with the names it could have been.
  for (const char* term : {"status=AllGood", "status!=Wrong*Parametr"}) {
    const RunResult r = RunAnalyzer({"-r", path, std::string("--only=") + term});
    EXPECT_EQ(r.exit_code, 2) << term;
    const std::string value = std::string(term).substr(std::string(term).find('=') + 1);
    EXPECT_TRUE(r.err.starts_with("kesto-analyzer: --only: \"" + value + "\" in \"" + term +
                                  "\" matches no status (the nearest: "))
        << r.err;
    EXPECT_TRUE(r.err.ends_with("; a value outside the table: Error Number N); see --help\n")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Patterns that match a name, the text of a value outside the table, and
  // the largest ids are taken.
  struct Taken {
    std::string only;
    std::vector<std::string> headers;
  };
  const std::vector<Taken> taken{
      {"status=Wrong*", {"[A] GetSystemStatus"}},
      {"status=[AW]*", {"[A] Initialize", "[A] GetSystemStatus"}},
      {"status=Error Number 4711", {}},
      {"status!=All??", {"[A] GetSystemStatus"}},
      {"id=2147483647", {}},
      {"id=-2147483648", {}},
      {"[[:upper:]]nit*", {"[C] Initialize", "[A] Initialize"}},
  };
  for (const Taken& t : taken) {
    const RunResult r = RunAnalyzer({"-r", path, "--network-info=off", "--only=" + t.only});
    EXPECT_EQ(r.exit_code, 0) << t.only << r.err;
    std::vector<std::string> headers;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("[")) headers.push_back(line);
    EXPECT_EQ(headers, t.headers) << t.only;
  }
}

TEST(OptionValues, CaptureFilterCompilesAloneFromAFileAndLive) {
  const std::string path = Conversation();
  // Joined to "(tcp port 700) and (...)" it would compile and pass UDP.
  const std::string unbalanced = "host 127.0.0.1) or (udp";
  const std::string refused =
      "kesto-analyzer: the capture filter \"" + unbalanced + "\" cannot be used: can't parse filter expression: "
      "syntax error\n";
  const RunResult from_file = RunAnalyzer({"-r", path, unbalanced});
  EXPECT_EQ(from_file.exit_code, 2);
  EXPECT_EQ(from_file.out, "");
  EXPECT_EQ(from_file.err, refused);

  if (geteuid() != 0 || !HaveTool("unshare") || !HaveTool("ip"))
    GTEST_SKIP() << "live capture needs root, unshare and ip";
  // The loopback interface of a network namespace of our own.
  const std::string written = TempPath("live.pcap");
  const RunResult live = RunProgram({"unshare", "--net", "sh", "-c",
                                     "ip link set lo up && exec \"$0\" -i lo -w \"$1\" \"$2\"", KESTO_BINARY,
                                     written, unbalanced});
  EXPECT_EQ(live.exit_code, 2);
  EXPECT_EQ(live.err, refused);
  EXPECT_FALSE(std::filesystem::exists(written));
}

}  // namespace
}  // namespace kesto::e2e
