// SIGINT and SIGTERM during -r: the run stops between two frames, writes
// what it decoded in whole lines, prints the end of the capture and the
// summary, and then ends by the signal; from a FIFO whose writer is slow and
// still open, and from a regular file while the output waits for its reader.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::MessageBuilder;
using builder::TcpSession;


// A capture of `pairs` commands and their answers in one connection.
std::string Conversation(int pairs) {
  return SessionCapture("conversation", [&](TcpSession& s) {
    for (int i = 0; i < pairs; ++i) {
      s.ClientSends(MessageBuilder::Command(7).Build());
      s.ServerSends(MessageBuilder::Answer(7, i % 3).Build());
    }
  });
}

// A classic pcap file cut into its file header and its records.
struct Records {
  std::string header;
  std::vector<std::string> frames;
};

Records Split(const std::string& capture) {
  Records r;
  r.header = capture.substr(0, 24);
  for (std::size_t at = 24; at + 16 <= capture.size();) {
    std::uint32_t length = 0;
    std::memcpy(&length, capture.data() + at + 8, 4);
    r.frames.push_back(capture.substr(at, 16 + length));
    at += 16 + length;
  }
  return r;
}

std::string WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output
  int err = -1;  // the read end of its standard error
};

// Starts the analyzer with TZ=UTC and standard input from /dev/null; its
// standard output a pipe of `out_capacity` bytes (0: the default).
Child Start(const std::vector<std::string>& args, int out_capacity = 0) {
  int out[2];
  int err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {};
  if (out_capacity > 0 && fcntl(out[0], F_SETPIPE_SZ, out_capacity) <= 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    ExecAnalyzer(args);
  }
  close(out[1]);
  close(err[1]);
  return {pid, out[0], err[0]};
}

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Reads `fd` until `text` holds `size` bytes (or 20 s pass, or the end).
void ReadUntil(int fd, std::string& text, std::size_t size) {
  char buffer[65536];
  while (text.size() < size) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

struct Ended {
  std::string out;
  std::string err;
  int status = 0;
};

// Reads both outputs to their end (the standard output after `out_so_far`)
// and waits for the child.
Ended Wait(const Child& child, std::string out_so_far = {}) {
  Ended e;
  e.out = std::move(out_so_far) + ReadToEnd(child.out);
  e.err = ReadToEnd(child.err);
  waitpid(child.pid, &e.status, 0);
  return e;
}

TEST(StopSignals, FifoFedSlowlyEndsWithWholeLinesAndTheSummary) {
  const Records records = Split(ReadFile(Conversation(40)));
  ASSERT_GT(records.frames.size(), 60u);
  // The first half of the frames, as a file: what the stopped run must print.
  std::string first_half = records.header;
  for (std::size_t i = 0; i < records.frames.size() / 2; ++i) first_half += records.frames[i];
  const std::string half_file = WriteFile(TempPath("first-half.pcap"), first_half);

  struct Case {
    int signal;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases{
      {SIGINT, {"--stats"}},
      {SIGTERM, {"--stats"}},
      {SIGINT, {"--stats", "--format=json"}},
      {SIGTERM, {"--stats", "--format=json"}},
      {SIGINT, {"--network-info=off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signal " << c.signal << " " << c.options.back());
    std::vector<std::string> args{"-r", half_file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult expected = RunAnalyzer(args);
    ASSERT_EQ(expected.exit_code, 0) << expected.err;
    ASSERT_FALSE(expected.out.empty());

    const std::string fifo = TempPath("frames.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    args[1] = fifo;
    const Child child = Start(args);
    ASSERT_GT(child.pid, 0);
    const int writer = open(fifo.c_str(), O_WRONLY);  // waits for the analyzer to open it
    ASSERT_GE(writer, 0);
    std::string written = first_half;
    // The frames go in a few bytes at a time, as from a slow capture.
    for (std::size_t at = 0; at < written.size(); at += 100) {
      const std::size_t n = std::min<std::size_t>(100, written.size() - at);
      ASSERT_EQ(write(writer, written.data() + at, n), static_cast<ssize_t>(n));
    }
    // Everything written is decoded and shown while the analyzer waits for
    // more; the writer stays open, so only the signal ends the run.
    // (The connections still open are known only at the end: their JSON
    // lines come after the signal.)
    std::string before_end = expected.out;
    for (std::size_t last; (last = before_end.rfind('\n', before_end.size() - 2)) != std::string::npos &&
                           before_end.find("\"event\":\"connection-open-at-end\"", last) != std::string::npos;)
      before_end.resize(last + 1);
    std::string out;
    ReadUntil(child.out, out, before_end.size());
    ASSERT_EQ(out, before_end);
    kill(child.pid, c.signal);
    const Ended e = Wait(child, out);
    close(writer);
    unlink(fifo.c_str());
    EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == c.signal) << e.status;
    // Nothing more and nothing less than the frames held, in whole lines,
    // and the summary of them.
    EXPECT_EQ(e.out, expected.out);
    EXPECT_EQ(e.out.back(), '\n');
    EXPECT_EQ(e.err, expected.err);
  }
}

// On one thread and on four (the output written by a thread of its own
// while the reading thread goes on): the same.
TEST(StopSignals, RegularFileStopsBetweenFramesWhileTheOutputWaits) {
  const std::string capture = Conversation(20000);  // far more text than one output block
  const RunResult full = RunAnalyzer({"-r", capture, "--network-info=off"});
  ASSERT_EQ(full.exit_code, 0);
  for (const char* threads : {"--threads=1", "--threads=4"})
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::testing::Message() << threads << " signal " << signal);
    // A small pipe that nobody reads yet: once it is full, the analyzer waits
    // in the middle of the file for its reader.
    const Child child = Start({"-r", capture, "--network-info=off", "--stats", threads}, 4096);
    ASSERT_GT(child.pid, 0);
    const int capacity = fcntl(child.out, F_GETPIPE_SZ);
    ASSERT_EQ(capacity, 4096) << "a pipe its maker sized keeps its size";
    for (int waited = 0;; ++waited) {
      int held = 0;
      ASSERT_EQ(ioctl(child.out, FIONREAD, &held), 0);
      if (held >= capacity) break;
      ASSERT_LT(waited, 20000) << "the output never filled the pipe";
      usleep(1000);
    }
    kill(child.pid, signal);
    const Ended e = Wait(child);
    EXPECT_TRUE(WIFSIGNALED(e.status) && WTERMSIG(e.status) == signal) << e.status;
    // A beginning of the full text that ends where a message begins.
    ASSERT_LT(e.out.size(), full.out.size());
    EXPECT_EQ(full.out.substr(0, e.out.size()), e.out);
    EXPECT_EQ(full.out[e.out.size()], '[') << full.out.substr(e.out.size(), 40);
    // The summary counts the messages shown.
    std::size_t shown = 0;
    std::istringstream lines(e.out);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("[")) ++shown;
    EXPECT_NE(e.err.find("\n" + std::to_string(shown) + " messages\n"), std::string::npos) << e.err;
  }
}

// A reader that takes the output a little at a time, through a small pipe:
// every line comes, in order, and the summary after it, on one thread and
// on four.
TEST(StopSignals, SlowReaderGetsTheWholeOutputInOrder) {
  const std::string capture = Conversation(5000);
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"--stats"}, {"--stats", "--format=json"}}) {
    std::vector<std::string> args{"-r", capture};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult expected = RunAnalyzer(args);
    ASSERT_EQ(expected.exit_code, 0) << expected.err;
    for (const char* threads : {"--threads=1", "--threads=4"}) {
      SCOPED_TRACE(::testing::Message() << threads << " " << options.back());
      std::vector<std::string> run = args;
      run.push_back(threads);
      const Child child = Start(run, 4096);
      ASSERT_GT(child.pid, 0);
      std::string out;
      char buffer[1024];
      for (ssize_t n; (n = read(child.out, buffer, sizeof buffer)) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
        usleep(50);
      }
      const Ended e = Wait(child, out);
      EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << e.status;
      EXPECT_TRUE(e.out == expected.out) << "the output differs from the one of a fast reader";
      EXPECT_EQ(e.err, expected.err);
    }
  }
}

// Standard output into a pipe of the default size is enlarged (fewer
// wake-ups of the reader, fewer waits of the writer) to 1 MiB, or as far as
// the system lets an unprivileged process go.
TEST(StopSignals, DefaultPipeToStandardOutputIsEnlarged) {
  const std::string capture = Conversation(10);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int before = fcntl(ends[0], F_GETPIPE_SZ);
  ASSERT_EQ(before, 16 * sysconf(_SC_PAGESIZE));
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], 1);
    close(ends[0]);
    close(ends[1]);
    ExecAnalyzer({"-r", capture, "--network-info=off"});
  }
  close(ends[1]);
  const std::string out = ReadToEnd(dup(ends[0]));  // closes its copy of the end
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(out.find("[C] "), std::string::npos);
  long most = 1 << 20;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> most;
  const int after = fcntl(ends[0], F_GETPIPE_SZ);
  close(ends[0]);
  EXPECT_TRUE(after == 1 << 20 || (geteuid() != 0 && after == before && most < (1 << 20))) << after;
}

}  // namespace
}  // namespace kesto::e2e
