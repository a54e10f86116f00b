#include "golden.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kesto::e2e {
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool HaveTool(const char* tool) {
  const int status = std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

RunResult RunAnalyzer(const std::vector<std::string>& args) {
  std::vector<std::string> command{KESTO_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return RunProgram(command);
}

RunResult RunProgram(const std::vector<std::string>& command) {
  const std::string out_path = TempPath("stdout.txt");
  const std::string err_path = TempPath("stderr.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("TZ", "UTC", 1);
    unsetenv("NO_COLOR");
    std::vector<char*> argv;
    std::vector<std::string> copy = command;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(copy[0].c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  RunResult r;
  r.out = ReadFile(out_path);
  r.err = ReadFile(err_path);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

std::string TempPath(const std::string& name) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string dir = std::filesystem::temp_directory_path().string() + "/kesto-e2e-" + std::to_string(getpid());
  if (info != nullptr) dir += std::string("-") + info->test_suite_name() + "-" + info->name();
  for (char& c : dir)
    if (c == '/' && &c != dir.data()) continue;
    else if (c == ' ') c = '_';
  std::filesystem::create_directories(dir);
  std::string file = name;
  for (char& c : file)
    if (c == '/') c = '_';
  return dir + "/" + file;
}

std::string Golden(const std::string& name) { return ReadFile(std::string(KESTO_SOURCE_DIR) + "/tests/golden/" + name); }

std::string GoldenOrUpdate(const std::string& name, const std::string& actual) {
  const char* update = std::getenv("KESTO_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(std::string(KESTO_SOURCE_DIR) + "/tests/golden/" + name, std::ios::binary) << actual;
    return actual;
  }
  return Golden(name);
}

std::string SessionCapture(const std::string& name, const std::function<void(builder::TcpSession&)>& talk) {
  const std::string path = TempPath(name + ".pcap");
  builder::PcapWriter writer(path);
  builder::TcpSession session(writer, kClient, kServer);
  session.Handshake();
  talk(session);
  return path;
}

namespace {

// The text output of `capture` decoded with `options`, which must succeed
// silently; the JSON lines of the same run must agree with it.
std::string DecodeChecked(const std::string& capture, const std::vector<std::string>& options) {
  std::vector<std::string> args{"-r", capture};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult r = RunAnalyzer(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Lines of other forms (hex, frame information, other clocks) have no JSON
  // counterpart to compare with.
  for (const std::string& option : options)
    for (const char* other : {"-x", "--frame-info", "--unknown", "-t", "-w"})
      if (option.starts_with(other)) return r.out;
  ExpectJsonAgreesWithText(capture, options, r.out);
  return r.out;
}

}  // namespace

void ExpectDecodesToGolden(const std::string& capture, const std::vector<std::string>& options,
                           const std::string& golden) {
  const std::string out = DecodeChecked(capture, options);
  EXPECT_EQ(out, GoldenOrUpdate(golden, out));
}

builder::Bytes Cut(builder::Bytes message, std::size_t size) {
  message.resize(size);
  const auto s = static_cast<std::uint32_t>(size);
  for (std::size_t i = 0; i < 4; ++i) message[i] = static_cast<std::uint8_t>(s >> (8 * i));
  return message;
}

CaptureMaker Session(std::function<void(builder::TcpSession&)> talk) {
  return [talk = std::move(talk)](const std::string& name) { return SessionCapture(name, talk); };
}

CaptureMaker Written(std::function<void(builder::PcapWriter&)> write) {
  return [write = std::move(write)](const std::string& name) {
    const std::string path = TempPath(name + ".pcap");
    builder::PcapWriter writer(path);
    write(writer);
    return path;
  };
}

void RunGoldenCase(const GoldenCase& c) {
  const std::string capture = c.capture(c.name);
  if (c.runs.empty()) {
    ExpectDecodesToGolden(capture, c.options, c.golden);
    return;
  }
  std::string actual;
  for (const Options& run : c.runs) {
    actual += "=== kesto-analyzer";
    for (const std::string& o : run) actual += " " + o;
    actual += " ===\n";
    Options options = c.options;
    options.insert(options.end(), run.begin(), run.end());
    actual += DecodeChecked(capture, options);
  }
  EXPECT_EQ(actual, GoldenOrUpdate(c.golden, actual));
}

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

std::string GoldenCaseName(const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; }

TEST_P(GoldenCases, MatchesExpectedText) { RunGoldenCase(GetParam()); }

void ExpectJsonAgreesWithText(const std::string& capture, const std::vector<std::string>& options,
                              const std::string& text) {
  // The registry, once per test program.
  static const std::string registry = [] {
    const RunResult r = RunAnalyzer({"--registry-json"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string path = std::filesystem::temp_directory_path().string() + "/kesto-e2e-registry-" +
                             std::to_string(getpid()) + ".json";
    std::ofstream(path, std::ios::binary) << r.out;
    return path;
  }();
  std::vector<std::string> args{"-r", capture, "--format=json"};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult json = RunAnalyzer(args);
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_EQ(json.err, "");
  const std::string text_path = TempPath("text-output.txt");
  const std::string json_path = TempPath("json-output.json");
  std::ofstream(text_path, std::ios::binary) << text;
  std::ofstream(json_path, std::ios::binary) << json.out;
  std::vector<std::string> check{"python3", std::string(KESTO_SOURCE_DIR) + "/tests/json/check_json.py", registry,
                                 text_path, json_path};
  check.insert(check.end(), options.begin(), options.end());
  const RunResult checked = RunProgram(check);
  EXPECT_EQ(checked.exit_code, 0) << "JSON lines disagree with the text output:\n" << checked.err;
}

}  // namespace kesto::e2e
