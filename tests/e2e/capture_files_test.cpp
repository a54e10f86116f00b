// End-to-end tests of capture files as libpcap reads them: timestamps as
// the file holds them, damaged and unreadable files, and input that arrives
// slowly through a pipe or a FIFO.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using builder::MessageBuilder;
using builder::PcapWriter;
using builder::TcpSession;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(Timestamps, MicrosecondsBeyondASecondCarryIntoTheSeconds) {
  struct Case {
    std::uint32_t microseconds;  // as the record holds them
    const char* line;
  };
  for (const Case& c : {Case{1500000, "22:13:21.500000 Len:12 Bytes\n"}, Case{999999, "22:13:20.999999 Len:12 Bytes\n"},
                        Case{1000000, "22:13:21.000000 Len:12 Bytes\n"},
                        Case{4000000000u, "23:20:00.000000 Len:12 Bytes\n"},
                        Case{0xFFFFFFFFu, "23:24:54.967295 Len:12 Bytes\n"}}) {
    const std::string path = SessionCapture("time_" + std::to_string(c.microseconds), [&](TcpSession& s) {
      s.SetTime(1700000000, static_cast<std::int32_t>(c.microseconds));
      s.ClientSends(Command(7));
    });
    const RunResult r = RunAnalyzer({"-r", path});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, std::string(c.line) + "SAddr : 192.168.1.20  DAddr : 192.168.1.5\n[C] Initialize\n\n")
        << c.microseconds;
  }
}

// What a run of the program printed, when it ran as `user` (root only).
RunResult RunAs(const passwd* user, const std::vector<std::string>& args) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (user != nullptr && (setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 || setuid(user->pw_uid) != 0))
      _exit(126);
    setenv("TZ", "UTC", 1);
    std::vector<std::string> copy = args;
    std::vector<char*> argv{const_cast<char*>(KESTO_BINARY)};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(KESTO_BINARY, argv.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  RunResult r;
  char buffer[4096];
  for (int fd : {out[0], err[0]}) {
    ssize_t n;
    std::string& into = fd == out[0] ? r.out : r.err;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) into.append(buffer, static_cast<std::size_t>(n));
    close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// The bytes of a capture with one command and its answer.
std::string TwoMessages() { return ReadBytes(SessionCapture("two", [](TcpSession& s) {
  s.ClientSends(Command(7));
  s.ServerSends(Answer(7, 0));
})); }

constexpr std::size_t kFileHeader = 24;
constexpr std::size_t kRecordHeader = 16;

// The offset of record `n` (0: the first) in a classic pcap file.
std::size_t RecordAt(const std::string& file, int n) {
  std::size_t at = kFileHeader;
  for (int i = 0; i < n; ++i) {
    std::uint32_t caplen;
    std::memcpy(&caplen, file.data() + at + 8, 4);
    at += kRecordHeader + caplen;
  }
  return at;
}

void PutLe32(std::string& file, std::size_t at, std::uint32_t v) { std::memcpy(file.data() + at, &v, 4); }

struct Damage {
  const char* name;
  std::function<std::string()> make;  // the path to open
  const char* decoded;                // what is printed before the failure
  const char* reason;                 // part of the one error line
};

const char* const kBeforeAnswer = "[C] Initialize\n\n";

std::vector<Damage> Damages() {
  return {
      {"empty file", [] {
         const std::string path = TempPath("empty.pcap");
         WriteBytes(path, "");
         return path;
       }, "", "truncated"},
      {"bad magic", [] {
         std::string bytes = TwoMessages();
         PutLe32(bytes, 0, 0xDEADBEEF);
         const std::string path = TempPath("bad_magic.pcap");
         WriteBytes(path, bytes);
         return path;
       }, "", "format"},
      {"truncated file header", [] {
         const std::string path = TempPath("short_header.pcap");
         WriteBytes(path, TwoMessages().substr(0, 10));
         return path;
       }, "", "truncated"},
      {"truncated record header", [] {
         const std::string bytes = TwoMessages();
         const std::string path = TempPath("short_record_header.pcap");
         WriteBytes(path, bytes.substr(0, RecordAt(bytes, 4) + 8));  // handshake, command, half a record header
         return path;
       }, kBeforeAnswer, "truncated"},
      {"truncated record", [] {
         const std::string bytes = TwoMessages();
         const std::string path = TempPath("short_record.pcap");
         WriteBytes(path, bytes.substr(0, RecordAt(bytes, 4) + kRecordHeader + 20));
         return path;
       }, kBeforeAnswer, "truncated"},
      {"record longer than any snapshot length", [] {
         std::string bytes = TwoMessages();
         PutLe32(bytes, RecordAt(bytes, 4) + 8, 0x7FFFFFFF);
         const std::string path = TempPath("huge_record.pcap");
         WriteBytes(path, bytes);
         return path;
       }, kBeforeAnswer, "bigger than"},
      {"record longer than the largest snapshot length", [] {
         std::string bytes = TwoMessages();
         PutLe32(bytes, RecordAt(bytes, 4) + 8, 262145);
         PutLe32(bytes, RecordAt(bytes, 4) + 12, 262145);
         bytes.append(262145, '\0');
         const std::string path = TempPath("oversized_record.pcap");
         WriteBytes(path, bytes);
         return path;
       }, kBeforeAnswer, "bigger than"},
      {"a directory", [] {
         const std::string path = TempPath("directory.pcap");
         std::filesystem::create_directories(path);
         return path;
       }, "", "directory"},
      {"a missing file", [] { return TempPath("missing.pcap"); }, "", "No such file"},
  };
}

TEST(DamagedFiles, DecodeWhatComesBeforeTheDamageThenOneLineAndExitOne) {
  for (const Damage& d : Damages()) {
    SCOPED_TRACE(d.name);
    const std::string path = d.make();
    const RunResult r = RunAnalyzer({"-r", path, "--network-info=off"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, d.decoded);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("kesto-analyzer: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(d.reason), std::string::npos) << r.err;
  }
}

TEST(DamagedFiles, RecordLongerThanTheFilesSnapshotLengthIsReadAsTheLibraryAllows) {
  // Records above the file's own snapshot length, within the largest one:
  // libpcap reads them, cut to the snapshot length, and the program goes on.
  std::string bytes = TwoMessages();
  PutLe32(bytes, 16, 66);  // the file's snapshot length: the command (66 bytes) whole, the answer (70) cut
  const std::string path = TempPath("above_snaplen.pcap");
  WriteBytes(path, bytes);
  const RunResult r = RunAnalyzer({"-r", path, "--network-info=off"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("[C] Initialize\n\n", 0), 0u) << r.out;
}

// Whether a user without rights of its own can reach `path`: every folder
// on the way lets others pass (a clone made in a folder of mode 0700 does not).
bool OthersCanReach(const std::filesystem::path& path) {
  for (std::filesystem::path folder = std::filesystem::absolute(path).parent_path();; folder = folder.parent_path()) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (folder == folder.root_path()) return true;
  }
}

TEST(DamagedFiles, AnUnreadableFileIsOneLineAndExitOne) {
  const std::string path = TempPath("unreadable.pcap");
  WriteBytes(path, TwoMessages());
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  // Root reads any file: the program then runs as an ordinary user.
  const passwd* nobody = nullptr;
  if (geteuid() == 0) {
    nobody = getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "running as root without a user 'nobody' to read the file as";
    if (!OthersCanReach(KESTO_BINARY) || !OthersCanReach(path))
      GTEST_SKIP() << "the program or its folder is closed to other users here, so 'nobody' cannot run it";
  }
  const RunResult r = RunAs(nobody, {"-r", path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
}

// Runs the program on `input` (a path, or "-" for standard input) while
// `feed` writes the capture in two parts into `writer_fd`: it checks that
// what the first part decodes to is printed before the second is written.
// With `threads`, the messages are rendered on that many threads in batches
// of one piece, so that the threads start at the first message.
class SlowInput {
 public:
  explicit SlowInput(const std::string& input, int stdin_fd, int threads = 0) {
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(stdin_fd, 0);
      dup2(out[1], 1);
      for (int fd = 3; fd < 1024; ++fd) close(fd);  // the feeding end above all: its close is the end of input
      setenv("TZ", "UTC", 1);
      if (threads > 0) {
        setenv("KESTO_RENDER_BATCH", "1", 1);
        const std::string option = "--threads=" + std::to_string(threads);
        execl(KESTO_BINARY, KESTO_BINARY, "-r", input.c_str(), "--network-info=off", option.c_str(),
              static_cast<char*>(nullptr));
      }
      execl(KESTO_BINARY, KESTO_BINARY, "-r", input.c_str(), "--network-info=off", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = out[0];
  }
  ~SlowInput() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // Reads the output until it holds `text`; a bound against a hang, not a measure of speed.
  bool WaitFor(const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > until) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return seen_.find(text) != std::string::npos;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  int Wait() {
    WaitFor("\x01never");  // up to the end of the output
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string seen_;
};

void WriteAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<std::size_t>(n);
  }
}

TEST(SlowInput, OutputOfAPipeOrFifoIsWrittenBeforeTheInputEnds) {
  const std::string bytes = TwoMessages();
  const std::size_t first_part = RecordAt(bytes, 4);  // handshake and command
  for (const auto& [fifo, threads] : {std::pair{false, 0}, std::pair{true, 0}, std::pair{false, 4}, std::pair{true, 4}}) {
    SCOPED_TRACE(std::string(fifo ? "FIFO" : "-r - from a pipe") + (threads > 0 ? ", rendered on 4 threads" : ""));
    int feed = -1;
    std::unique_ptr<SlowInput> run;
    if (fifo) {
      const std::string path = TempPath("capture.fifo");
      unlink(path.c_str());
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
      const int null_in = open("/dev/null", O_RDONLY);
      run = std::make_unique<SlowInput>(path, null_in, threads);
      close(null_in);
      feed = open(path.c_str(), O_WRONLY);
    } else {
      int in[2];
      ASSERT_EQ(pipe(in), 0);
      run = std::make_unique<SlowInput>("-", in[0], threads);
      close(in[0]);
      feed = in[1];
    }
    ASSERT_GE(feed, 0);
    WriteAll(feed, bytes.substr(0, first_part));
    EXPECT_TRUE(run->WaitFor("[C] Initialize\n\n")) << run->seen();
    WriteAll(feed, bytes.substr(first_part));
    close(feed);
    EXPECT_EQ(run->Wait(), 0);
    EXPECT_EQ(run->seen(), "[C] Initialize\n\n[A] Initialize\nStatus                    AllOK\n\n");
  }
}

}  // namespace
}  // namespace kesto::e2e

namespace kesto::e2e {
namespace {

TEST(RunAsUser, AnUnknownUserEndsTheRunBeforeAnythingIsDecoded) {
  const std::string path = TempPath("two.pcap");
  WriteBytes(path, TwoMessages());
  const RunResult r = RunAnalyzer({"-r", path, "-Z", "kesto-no-such-user"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kesto-analyzer: cannot run as user kesto-no-such-user: no such user\n");
}

TEST(RunAsUser, TheFileIsOpenedBeforeRootIsGivenUp) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: there is no root to give up";
  if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user 'nobody' to run as";
  const std::string path = TempPath("root_only.pcap");
  WriteBytes(path, TwoMessages());
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const RunResult r = RunAnalyzer({"-r", path, "-Z", "nobody", "--network-info=off"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "[C] Initialize\n\n[A] Initialize\nStatus                    AllOK\n\n");
}

}  // namespace
}  // namespace kesto::e2e
