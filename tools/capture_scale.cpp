// What the capture layer alone costs against the number of connections: the
// frames of generated connections go straight from the capture builder into
// an Intake whose sink takes everything and does nothing, in a child process
// each, so that the time and the peak resident memory are the frame parser's,
// the flow table's, the assemblers' and the connection tracker's, not the
// conversation's or the output's. The builder alone (its frames thrown away)
// is measured the same way: its time is the "frames only" column.
//
//   kesto-capture-scale [SCENARIO N]...
//
// SCENARIO is one of
//   short     N connections one after another: handshake, 5 commands each
//             with its answer, FIN both ways
//   partial   N connections, each left holding 1,460 bytes of a 3,000-byte answer
//   holes     N connections one after another, each with a lost segment
//             and 8 segments acknowledged behind it (a hole waiting out its
//             grace)
//   together  the same, but N connections opened 2 microseconds apart, so
//             that thousands of holes wait out their grace at once
// Without arguments: short 6000, short 60000, partial 50000, partial 1000000.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "capture/intake.h"
#include "capture/message_sink.h"
#include "capture_builder/capture_builder.h"
#include "protocol/registry.h"

namespace {

using kesto::builder::Bytes;
using kesto::builder::Endpoint;
using kesto::builder::MessageBuilder;
using kesto::builder::TcpSession;

// Takes everything, keeps a count.
class CountingSink : public kesto::MessageSink {
 public:
  void OnSegment(const kesto::MessageContext&, const kesto::TcpSegment&) override {}
  void OnMessage(const kesto::MessageContext&, std::span<const std::uint8_t>) override { ++messages; }
  void OnEvent(const kesto::MessageContext&, const kesto::StreamEvent&) override { ++events; }
  std::uint64_t messages = 0;
  std::uint64_t events = 0;
};

// Hands each frame the builder writes to the intake (or to nothing).
class IntakeWriter : public kesto::builder::FrameWriter {
 public:
  explicit IntakeWriter(kesto::Intake* intake) : intake_(intake) {}
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t captured) override {
    ++frames;
    if (intake_ == nullptr) return;
    kesto::FrameHeader header;
    header.seconds = seconds;
    header.microseconds = microseconds;
    header.length = static_cast<std::uint32_t>(frame.size());
    intake_->OnFrame(header, frame.first(std::min(captured, frame.size())));
  }
  std::uint64_t frames = 0;

 private:
  kesto::Intake* intake_;
};

Endpoint Client(std::uint64_t i) {
  return {{10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)},
          static_cast<std::uint16_t>(40000 + i % 20000)};
}
const Endpoint kServer{{192, 168, 1, 5}, 700};

void Generate(const std::string& scenario, std::uint64_t n, kesto::builder::FrameWriter& w) {
  const Bytes command = MessageBuilder::Command(7).Build();
  const Bytes answer = MessageBuilder::Answer(7, 0).Build();
  MessageBuilder big = MessageBuilder::Answer(42, 0);
  big.Zeros(3000 - big.size());
  const Bytes partial = big.Build();
  for (std::uint64_t i = 0; i < n; ++i) {
    // A thousand connections a second of capture time (together: 500,000).
    const std::int64_t start = scenario == "together" ? static_cast<std::int64_t>(i) * 2
                                                      : static_cast<std::int64_t>(i) * 1000;
    TcpSession s(w, Client(i), kServer, 1700000000 + start / 1'000'000);
    s.SetTime(1700000000 + start / 1'000'000, static_cast<std::int32_t>(start % 1'000'000));
    s.Handshake();
    if (scenario == "short") {
      for (int k = 0; k < 5; ++k) {
        s.ClientSends(command);
        s.ServerSends(answer);
      }
      s.Close();
    } else if (scenario == "partial") {
      s.ServerSendsSegments(partial, {1460});
    } else {
      s.ServerAdvance(answer.size());  // lost
      for (int k = 0; k < 8; ++k) s.ServerSends(answer);
      s.ClientAcks();
    }
  }
}

struct Figures {
  double seconds = 0;
  long peak_kib = 0;
  std::uint64_t frames = 0;
  std::uint64_t messages = 0;
  std::uint64_t events = 0;
};

// Runs the scenario in a child; with `intake` false the builder alone.
Figures Measure(const std::string& scenario, std::uint64_t n, bool intake) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) std::exit(1);
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    Figures f;
    CountingSink sink;
    kesto::CaptureSwitches switches;
    switches.mode = kesto::CaptureMode::FromDump;
    kesto::Intake in(sink, switches, 1, {kesto::kServerPort}, kesto::Registry::Get().framing());
    IntakeWriter writer(intake ? &in : nullptr);
    const auto start = std::chrono::steady_clock::now();
    Generate(scenario, n, writer);
    if (intake) in.Finish();
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.frames = writer.frames;
    f.messages = sink.messages;
    f.events = sink.events;
    if (write(pipe_fds[1], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) _exit(1);
    _exit(0);
  }
  close(pipe_fds[1]);
  Figures f;
  const bool got = read(pipe_fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  close(pipe_fds[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0 || !got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the %s run of %llu connections failed\n", scenario.c_str(), static_cast<unsigned long long>(n));
    std::exit(1);
  }
  f.peak_kib = usage.ru_maxrss;
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::uint64_t>> runs;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string scenario = argv[i];
    if (scenario != "short" && scenario != "partial" && scenario != "holes" && scenario != "together") {
      std::fprintf(stderr, "usage: %s [short|partial|holes|together N]...\n", argv[0]);
      return 2;
    }
    runs.emplace_back(scenario, std::strtoull(argv[i + 1], nullptr, 10));
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s [short|partial|holes|together N]...\n", argv[0]);
    return 2;
  }
  if (runs.empty()) runs = {{"short", 6000}, {"short", 60000}, {"partial", 50000}, {"partial", 1000000}};
  std::printf("| scenario | connections | frames | frames only s | intake s | intake ns/frame | peak RSS MB | "
              "messages | events |\n|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& [scenario, n] : runs) {
    const Figures bare = Measure(scenario, n, false);
    const Figures f = Measure(scenario, n, true);
    const double own = f.seconds - bare.seconds;
    std::printf("| %s | %llu | %llu | %.3f | %.3f | %.0f | %.1f | %llu | %llu |\n", scenario.c_str(),
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(f.frames), bare.seconds, own,
                own * 1e9 / static_cast<double>(f.frames), static_cast<double>(f.peak_kib) / 1024.0,
                static_cast<unsigned long long>(f.messages), static_cast<unsigned long long>(f.events));
    std::fflush(stdout);
  }
  return 0;
}
