/*
 * Runs the analyzer as a child process on captures made for a test and compares what it prints
 * with stored golden texts. A golden case first writes its capture into the running test's folder,
 * then has it decoded by RunAnalyzer, has the text checked against the JSON output by a Python
 * script where the options allow it, and is at last compared with its golden file. Runs share that
 * folder and overwrite the same two output files in it, so a result is read into memory before the
 * next run starts. The folder is removed when the test ends.
 */
#include "golden.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kesto::e2e {
// A file that cannot be opened gives an empty string, just like an empty file, so a golden file
// that does not exist shows up as a text difference and not as an error of its own.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Asks the shell through `command -v`, without running the tool. The name goes into the shell line
// as it stands, so it must be a plain command name.
bool HaveTool(const char* tool) {
  const int status = std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Meant for the child after a fork, since it replaces the process and never returns. The time zone
// is fixed so that printed times do not depend on the machine.
void ExecAnalyzer(const std::vector<std::string>& args) {
  setenv("TZ", "UTC", 1);
  // execv takes pointers to writable characters, so the arguments are copied; both the copy and
  // `binary` must stay alive and unchanged until the call.
  std::vector<std::string> copy = args;
  std::string binary = KESTO_BINARY;
  std::vector<char*> argv{binary.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(binary.c_str(), argv.data());
  // Reached only when execv failed. _exit skips the exit handlers and the flushing of buffers that
  // the child inherited from the test process; 127 is the shell's code for a command that could
  // not be found.
  _exit(127);
}

namespace {

// `render_batch` becomes KESTO_RENDER_BATCH in the child; null leaves the inherited environment as
// it is.
RunResult RunProgramWith(const std::vector<std::string>& command, const char* render_batch);

// The files a run wrote besides its standard output (-w FILE, --report
// FILE), when they are regular files (not /dev/full, a FIFO, a terminal).
std::vector<std::string> WrittenFiles(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  const auto add = [&](const std::string& file) {
    std::error_code ignored;
    // The form with an error code gives false for a path that does not exist, where the other form
    // could throw.
    if (std::filesystem::is_regular_file(file, ignored)) files.push_back(file);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the value given as the next argument; an option standing last has none and is passed
    // over. The next line takes the form with "=", whose 9 characters "--report=" are cut off.
    if ((a == "-w" || a == "--report") && i + 1 < args.size()) add(args[i + 1]);
    if (a.starts_with("--report=")) add(a.substr(9));
  }
  return files;
}

}  // namespace

// A capture file is decoded twice: on one thread, and on four with batches
// of three pieces (each message of even a small capture crosses threads);
// standard output, standard error, the exit code and the files written must
// be the same.
RunResult RunAnalyzer(const std::vector<std::string>& args) {
  std::vector<std::string> command{KESTO_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  const auto read = std::find(command.begin(), command.end(), "-r");
  const bool threads_given = std::any_of(command.begin(), command.end(),
                                         [](const std::string& a) { return a.starts_with("--threads"); });
  // The double run needs a capture named after -r that is not standard input, and a thread count
  // the caller has not chosen. Otherwise the program runs once, as given.
  if (read == command.end() || read + 1 == command.end() || *(read + 1) == "-" || threads_given)
    return RunProgram(command);
  const auto with_threads = [&](const char* threads) {
    std::vector<std::string> run = command;
    // `read` points into `command`, so its offset is carried over to the copy. For {program, -r,
    // a.pcap, -x} the offset is 1 and the option goes in at 3, right after the file name;
    // inserting it earlier would part -r from its value.
    run.insert(run.begin() + (read - command.begin()) + 2, threads);
    return run;
  };
  const RunResult one = RunProgramWith(with_threads("--threads=1"), nullptr);
  std::vector<std::string> written;
  // Listed after the first run, when the files exist, and read at once, because the second run
  // writes to the same paths.
  const std::vector<std::string> first_files = WrittenFiles(args);
  for (const std::string& file : first_files) written.push_back(ReadFile(file));
  const RunResult four = RunProgramWith(with_threads("--threads=4"), "3");
  EXPECT_EQ(one.out, four.out) << "standard output differs on four threads";
  EXPECT_EQ(one.err, four.err) << "standard error differs on four threads";
  EXPECT_EQ(one.exit_code, four.exit_code);
  // Compared inside EXPECT_TRUE, so a difference prints the file's name and not two whole
  // captures.
  for (std::size_t i = 0; i < first_files.size(); ++i)
    EXPECT_TRUE(ReadFile(first_files[i]) == written[i]) << first_files[i] << " differs on four threads";
  // Callers get the result of the single thread, while the files left on disk come from the run on
  // four.
  return one;
}

RunResult RunProgram(const std::vector<std::string>& command) { return RunProgramWith(command, nullptr); }

namespace {

// Output goes to files and not to pipes, so the child cannot block on a full pipe and the parent
// may simply wait for it. Both names are fixed within a test, so two runs must not overlap.
RunResult RunProgramWith(const std::vector<std::string>& command, const char* render_batch) {
  const std::string out_path = TempPath("stdout.txt");
  const std::string err_path = TempPath("stderr.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    // O_TRUNC is needed because the previous run of the same test left its output here; a shorter
    // text would otherwise keep the old tail.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    setenv("TZ", "UTC", 1);
    // A NO_COLOR set in the developer's shell must not reach the program and change its output.
    unsetenv("NO_COLOR");
    if (render_batch != nullptr) setenv("KESTO_RENDER_BATCH", render_batch, 1);
    std::vector<char*> argv;
    std::vector<std::string> copy = command;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A command without a slash is looked up in PATH, which lets RunProgram start tools as well as
    // the analyzer.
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

}  // namespace

namespace {

// The folder of the running test's files (of the program's, outside a test),
// under the temporary directory; one per process, as ctest runs each test in
// a process of its own.
std::filesystem::path TestFolder(const ::testing::TestInfo* info) {
  // Process 4711 running Errors.HelpIsWrittenForPeople gets
  // kesto-e2e-4711-Errors-HelpIsWrittenForPeople. The slashes that GoogleTest puts into the names
  // of parameterized tests become underscores below, or they would make nested folders.
  std::string dir = "kesto-e2e-" + std::to_string(getpid());
  if (info != nullptr) dir += std::string("-") + info->test_suite_name() + "-" + info->name();
  for (char& c : dir)
    if (c == '/' || c == ' ') c = '_';
  return std::filesystem::temp_directory_path() / dir;
}

// Removes each test's folder when the test ends, and the program's when it ends.
class TempFolderCleaner : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& info) override {
    std::error_code ignored;
    std::filesystem::remove_all(TestFolder(&info), ignored);
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    std::error_code ignored;
    std::filesystem::remove_all(TestFolder(nullptr), ignored);
  }
};

// The initializer runs before main, so the cleaner is in place before the first test starts.
// GoogleTest owns an appended listener and deletes it, hence the bare new.
[[maybe_unused]] const bool kTempFolderCleanerInstalled = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new TempFolderCleaner);
  return true;
}();

}  // namespace

// Creates the folder but not the file, so the path can be opened for writing at once. The same
// name within one test gives the same path again, and a slash in the name is replaced to keep the
// file directly in the folder.
std::string TempPath(const std::string& name) {
  const std::filesystem::path dir = TestFolder(::testing::UnitTest::GetInstance()->current_test_info());
  std::filesystem::create_directories(dir);
  std::string file = name;
  for (char& c : file)
    if (c == '/') c = '_';
  return (dir / file).string();
}

std::string Golden(const std::string& name) { return ReadFile(std::string(KESTO_SOURCE_DIR) + "/tests/golden/" + name); }

// With KESTO_UPDATE_GOLDEN set to exactly 1 the golden file is overwritten and `actual` comes
// back, so the caller's comparison passes. Other values, such as "yes", compare as usual.
std::string GoldenOrUpdate(const std::string& name, const std::string& actual) {
  const char* update = std::getenv("KESTO_UPDATE_GOLDEN");
  if (update != nullptr && std::string(update) == "1") {
    std::ofstream(std::string(KESTO_SOURCE_DIR) + "/tests/golden/" + name, std::ios::binary) << actual;
    return actual;
  }
  return Golden(name);
}

// The handshake is written before `talk` adds its messages. Writer and session live only until the
// return, so `talk` must not keep a reference to the session.
std::string SessionCapture(const std::string& name, const std::function<void(builder::TcpSession&)>& talk) {
  const std::string path = TempPath(name + ".pcap");
  builder::PcapWriter writer(path);
  builder::TcpSession session(writer, kClient, kServer);
  session.Handshake();
  talk(session);
  return path;
}

namespace {

// The text output of `capture` decoded with `options`, which must succeed silently.
std::string DecodeSilently(const std::string& capture, const std::vector<std::string>& options) {
  std::vector<std::string> args{"-r", capture};
  args.insert(args.end(), options.begin(), options.end());
  const RunResult r = RunAnalyzer(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

// Lines of other forms (hex, frame information, other clocks) have no JSON
// counterpart to compare with.
bool HasJsonCounterpart(const std::vector<std::string>& options) {
  // Options are matched by their beginning: "-t" covers "-ttt" and "--unknown" covers
  // "--unknown=hex", while "--threads" is not caught by "-t".
  for (const std::string& option : options)
    for (const char* other : {"-x", "--frame-info", "--unknown", "-t", "-w"})
      if (option.starts_with(other)) return false;
  return true;
}

// `text` as a JSON string.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // as unsigned they are copied through unchanged.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static const char* const kHex = "0123456789abcdef";
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

void ExpectDecodesToGolden(const std::string& capture, const std::vector<std::string>& options,
                           const std::string& golden) {
  const std::string out = DecodeSilently(capture, options);
  if (HasJsonCounterpart(options)) ExpectJsonAgreesWithText(capture, options, out);
  EXPECT_EQ(out, GoldenOrUpdate(golden, out));
}

// Shortens a message and writes the new size into its first four bytes, lowest byte first, so that
// the size field agrees with the cut. A size of 300 gives 2c 01 00 00. `size` must be at least 4,
// or the loop writes past the end.
builder::Bytes Cut(builder::Bytes message, std::size_t size) {
  message.resize(size);
  const auto s = static_cast<std::uint32_t>(size);
  for (std::size_t i = 0; i < 4; ++i) message[i] = static_cast<std::uint8_t>(s >> (8 * i));
  return message;
}

// Nothing is written yet: the capture is made when RunGoldenCase calls the maker with the case's
// name. `talk` is moved into the maker, so it lives as long as the maker does.
CaptureMaker Session(std::function<void(builder::TcpSession&)> talk) {
  return [talk = std::move(talk)](const std::string& name) { return SessionCapture(name, talk); };
}

// Like Session, but `write` gets the bare writer, with no TCP session or handshake put in front of
// its frames.
CaptureMaker Written(std::function<void(builder::PcapWriter&)> write) {
  return [write = std::move(write)](const std::string& name) {
    const std::string path = TempPath(name + ".pcap");
    builder::PcapWriter writer(path);
    write(writer);
    return path;
  };
}

// Works on copies, as the given cases are read-only. With prefix "p/", a case "a" whose
// same_text_as is "b" gets p/b.txt, so both must decode to the same text.
std::vector<GoldenCase> GoldenSuite(const std::string& prefix, std::span<const GoldenCase> cases) {
  std::vector<GoldenCase> named(cases.begin(), cases.end());
  for (GoldenCase& c : named) c.golden = prefix + (c.same_text_as.empty() ? c.name : c.same_text_as) + ".txt";
  return named;
}

// With no runs the whole output is one golden text. Otherwise one capture is decoded once per run,
// and the outputs are joined in one golden file, each under a header naming its run's options.
void RunGoldenCase(const GoldenCase& c) {
  ASSERT_FALSE(c.golden.empty()) << c.name << ": a golden case's file is named by GoldenSuite";
  const std::string capture = c.capture(c.name);
  if (c.runs.empty()) {
    ExpectDecodesToGolden(capture, c.options, c.golden);
    return;
  }
  std::string actual;
  std::vector<TextRun> checked;
  for (const Options& run : c.runs) {
    actual += "=== kesto-analyzer";
    for (const std::string& o : run) actual += " " + o;
    actual += " ===\n";
    // The case's common options come first and the run's own after them; the header shows just the
    // run's.
    Options options = c.options;
    options.insert(options.end(), run.begin(), run.end());
    const std::string out = DecodeSilently(capture, options);
    actual += out;
    // A run without a JSON counterpart still counts in the golden text and is left out of the JSON
    // check alone.
    if (HasJsonCounterpart(options)) checked.push_back({options, out});
  }
  ExpectJsonAgreesWithTexts(capture, checked);
  EXPECT_EQ(actual, GoldenOrUpdate(c.golden, actual));
}

// GoogleTest finds this function by the argument's type and prints the name in place of the
// object's raw bytes.
void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

// The name becomes part of the test's name, so it must be unique within a suite and hold only
// letters, digits and underscores.
std::string GoldenCaseName(const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.name; }

TEST_P(GoldenCases, MatchesExpectedText) { RunGoldenCase(GetParam()); }

void ExpectJsonAgreesWithText(const std::string& capture, const std::vector<std::string>& options,
                              const std::string& text) {
  ExpectJsonAgreesWithTexts(capture, {{options, text}});
}

void ExpectJsonAgreesWithTexts(const std::string& capture, const std::vector<TextRun>& runs) {
  if (runs.empty()) return;
  // The runs are listed for one check_json.py, which reads the registry once.
  std::string list = "[";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const TextRun& run = runs[i];
    std::vector<std::string> args{"-r", capture, "--format=json"};
    args.insert(args.end(), run.options.begin(), run.options.end());
    const RunResult json = RunAnalyzer(args);
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.err, "");
    // Numbered by run, because the script reads the files after the loop, when all runs have been
    // written.
    const std::string text_path = TempPath("text-output-" + std::to_string(i) + ".txt");
    const std::string json_path = TempPath("json-output-" + std::to_string(i) + ".json");
    // The unnamed stream is closed at the end of the statement, so the file is complete before the
    // script opens it.
    std::ofstream(text_path, std::ios::binary) << run.text;
    std::ofstream(json_path, std::ios::binary) << json.out;
    list += std::string(i == 0 ? "" : ",") + "{\"text\":" + JsonString(text_path) + ",\"json\":" + JsonString(json_path) +
            ",\"options\":[";
    for (std::size_t k = 0; k < run.options.size(); ++k) list += (k == 0 ? "" : ",") + JsonString(run.options[k]);
    list += "]}";
  }
  list += "]\n";
  const std::string list_path = TempPath("json-runs.json");
  std::ofstream(list_path, std::ios::binary) << list;
  const RunResult checked = RunProgram(
      {KESTO_PYTHON, std::string(KESTO_SOURCE_DIR) + "/tests/json/check_json.py", KESTO_REGISTRY_JSON, "--runs", list_path});
  // The script's exit code carries the verdict, and its standard error is shown as the
  // explanation.
  EXPECT_EQ(checked.exit_code, 0) << "JSON lines disagree with the text output:\n" << checked.err;
}

}  // namespace kesto::e2e
