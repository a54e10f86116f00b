// --serve over real sockets on loopback: a scripted client talks to the
// program serving a recording and gets what the recorded server sent.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "golden.h"

namespace kesto::e2e {
namespace {

using builder::Bytes;
using Clock = std::chrono::steady_clock;

// The server's peak resident memory in the tests that push it; under
// AddressSanitizer freed memory waits in its quarantine (up to 256 MiB)
// before it is used again.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kPeakBound = 1024 * 1024;
#else
constexpr long kPeakBound = 64 * 1024;
#endif

const std::string kThreeClients = std::string(KESTO_SOURCE_DIR) + "/examples/three-clients.pcap";

// The program serving a recording, until Stop().
class Server {
 public:
  explicit Server(std::vector<std::string> args) {
    out_path_ = TempPath("serve-log.txt");
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    pid_ = fork();
    if (pid_ == 0) {
      const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(err[1], 2);
      close(err[0]);
      std::vector<std::string> all{"--listen=127.0.0.1:0"};
      all.insert(all.end(), args.begin(), args.end());
      ExecAnalyzer(all);
    }
    close(err[1]);
    err_ = err[0];
    // The first line names the port it listens on.
    const std::regex on("on 127\\.0\\.0\\.1:([0-9]+)");
    while (port_ == 0) {
      pollfd entry{err_, POLLIN, 0};
      if (poll(&entry, 1, 20000) <= 0) break;
      char buffer[512];
      const ssize_t n = read(err_, buffer, sizeof buffer);
      if (n <= 0) break;
      err_text_.append(buffer, static_cast<std::size_t>(n));
      std::smatch m;
      if (std::regex_search(err_text_, m, on)) port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
    }
    EXPECT_NE(port_, 0) << err_text_;
  }
  ~Server() {
    if (pid_ > 0) Stop();
  }
  std::uint16_t port() const { return port_; }
  // Ends it by SIGTERM; its exit code.
  int Stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    char buffer[4096];
    ssize_t n;
    while ((n = read(err_, buffer, sizeof buffer)) > 0) err_text_.append(buffer, static_cast<std::size_t>(n));
    close(err_);
    log_ = ReadFile(out_path_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& log() const { return log_; }
  // The log written so far (it is complete once stopped).
  std::string LogFile() const { return ReadFile(out_path_); }
  // Its peak resident memory so far, KiB.
  long PeakKiB() const {
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid_) + "/status"));
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
  }
  const std::string& err() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::uint16_t port_ = 0;
  std::string out_path_;
  std::string err_text_;
  std::string log_;
};

// The scripted client.
class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Client() { close(fd_); }
  void Send(std::span<const std::uint8_t> bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }
  // Up to `n` bytes within `timeout_ms`; fewer when the time ran out or
  // the connection ended (ended() tells).
  Bytes Receive(std::size_t n, int timeout_ms = 10000) {
    Bytes got;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (got.size() < n) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{fd_, POLLIN, 0};
      if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) break;
      std::uint8_t buffer[65536];
      const ssize_t r = recv(fd_, buffer, std::min(sizeof buffer, n - got.size()), 0);
      if (r <= 0) {
        ended_ = true;
        reset_ = reset_ || (r < 0 && errno == ECONNRESET);
        break;
      }
      got.insert(got.end(), buffer, buffer + r);
    }
    return got;
  }
  bool ended() const { return ended_; }
  bool reset() const { return reset_; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  bool ended_ = false;
  bool reset_ = false;
};

struct Recorded {
  bool to_server = false;
  std::string header;
  Bytes bytes;
};

// The messages of a capture as the analyzer's -x shows them, in order.
std::vector<Recorded> RecordedMessages(const std::string& capture, const std::string& filter) {
  const RunResult r = RunAnalyzer({"-r", capture, "-x", "--network-info=off", filter});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<Recorded> messages;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("[")) {
      messages.push_back({line.starts_with("[C]") || line.starts_with("[PC]"), line, {}});
    } else if (line.starts_with("\t0x") && !messages.empty()) {
      std::istringstream words(line.substr(line.find(':') + 1));
      std::string word;
      while (words >> word)
        for (std::size_t i = 0; i + 1 < word.size(); i += 2)
          messages.back().bytes.push_back(static_cast<std::uint8_t>(std::stoi(word.substr(i, 2), nullptr, 16)));
    }
  }
  return messages;
}

std::int32_t I32At(const Bytes& bytes, std::size_t offset) {
  std::int32_t v = 0;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

// One connection of the bundled capture, command by command: each gets the
// server's recorded messages up to the next command, byte for byte; one
// that went unanswered gets nothing; the failed SetUnits fails again; the
// recorded reset ends the connection after its command.
TEST(Serve, ReplaysOneConnectionOfTheRecordingByteForByte) {
  const std::vector<Recorded> recorded = RecordedMessages(kThreeClients, "port 50201");
  ASSERT_GT(recorded.size(), 40u);
  Server server({"--serve=" + kThreeClients, "--stream=1", "--speed=0", "--network-info=off"});
  Client client(server.port());
  std::size_t unanswered = 0;
  bool failed_set_units = false;
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (!recorded[i].to_server) continue;
    client.Send(recorded[i].bytes);
    Bytes expected;
    for (std::size_t j = i + 1; j < recorded.size() && !recorded[j].to_server; ++j)
      expected.insert(expected.end(), recorded[j].bytes.begin(), recorded[j].bytes.end());
    if (expected.empty()) {
      ++unanswered;
      // Nothing comes (the bytes of a wrong answer would show here).
      EXPECT_TRUE(client.Receive(1, 200).empty()) << "answered: " << recorded[i].header;
      continue;
    }
    const Bytes got = client.Receive(expected.size());
    ASSERT_EQ(got, expected) << "after " << recorded[i].header << " (message " << i << ")";
    if (recorded[i].header == "[C] SetUnits") {
      EXPECT_EQ(I32At(got, 12), 3);  // WrongParameter, as recorded
      failed_set_units = true;
    }
  }
  EXPECT_TRUE(failed_set_units);
  EXPECT_EQ(unanswered, 3u);  // one GetEnvironmentParams; GetUnits and GetSystemStatus before the reset
  client.Receive(1, 2000);
  EXPECT_TRUE(client.ended());
  EXPECT_TRUE(client.reset());
  EXPECT_EQ(server.Stop(), 0) << server.err();
  EXPECT_NE(server.log().find("which got no answer: none is sent"), std::string::npos);
  EXPECT_NE(server.log().find("the server's recorded reset ends the connection"), std::string::npos);
  EXPECT_NE(server.err().find("served 1 client, 44 commands: 44 replayed (3 unanswered as recorded), 0 nearest, "
                              "0 not recorded"),
            std::string::npos)
      << server.err();
}

// A capture of one connection whose StartMeasurement starts `results`
// results `interval_us` apart, ended by StopMeasurement.
std::string StreamCapture(int results, std::int64_t interval_us) {
  const std::string path = TempPath("stream.pcap");
  builder::PcapWriter writer(path);
  builder::TcpSession session(writer, builder::Endpoint{{10, 0, 0, 2}, 50000}, builder::Endpoint{{10, 0, 0, 1}, 700});
  std::int64_t t = 1'700'000'000'000'000;
  auto at = [&](std::int64_t us) { session.SetTime(us / 1'000'000, static_cast<std::int32_t>(us % 1'000'000)); };
  at(t);
  session.Handshake();
  at(t += 1000);
  session.ClientSends(Command(49));
  at(t += 1000);
  session.ServerSends(Answer(49));
  for (int i = 0; i < results; ++i) {
    at(t += interval_us);
    session.ServerSends(builder::MessageBuilder::Result(2, 0).I32(i).Zeros(40).Build());
  }
  at(t += 1000);
  session.ClientSends(Command(52));
  at(t += 1000);
  session.ServerSends(Answer(52));
  return path;
}

TEST(Serve, AResultStreamRunsAtItsRecordedPaceUntilItsStop) {
  constexpr int kResults = 50;
  const std::string capture = StreamCapture(kResults, 10'000);  // 100 results per second
  const std::vector<Recorded> recorded = RecordedMessages(capture, "");
  Server server({"--serve=" + capture, "--network-info=off"});
  {
    // The whole run, from start to its last result.
    Client client(server.port());
    client.Send(Command(49));
    Bytes expected;
    for (const Recorded& m : recorded)
      if (!m.to_server && m.header != "[A] StopMeasurement")
        expected.insert(expected.end(), m.bytes.begin(), m.bytes.end());
    const Bytes answer = client.Receive(16);
    const auto first = Clock::now();
    const Bytes results = client.Receive(expected.size() - 16);
    const auto elapsed = Clock::now() - first;
    Bytes got = answer;
    got.insert(got.end(), results.begin(), results.end());
    EXPECT_EQ(got, expected);
    // Never faster than recorded (the machine may make it slower).
    EXPECT_GE(elapsed, std::chrono::milliseconds(10 * (kResults - 1) - 5));
    client.Send(Command(52));
    EXPECT_EQ(client.Receive(16), Answer(52));
  }
  {
    // Stopped early: the results end at the stop.
    Client client(server.port());
    client.Send(Command(49));
    ASSERT_EQ(client.Receive(16), Answer(49));
    const std::size_t result_size = recorded[2].bytes.size();
    ASSERT_EQ(client.Receive(5 * result_size).size(), 5 * result_size);
    client.Send(Command(52));
    // Results already on their way, then the stop's answer, then nothing.
    Bytes tail = client.Receive(100000, 1000);
    ASSERT_GE(tail.size(), 16u);
    EXPECT_LT(tail.size(), (kResults - 5) * result_size);
    EXPECT_EQ(Bytes(tail.end() - 16, tail.end()), Answer(52));
  }
  {
    // One of two clients leaves mid-stream: the other's run goes on whole.
    Client staying(server.port());
    const std::size_t result_size = recorded[2].bytes.size();
    {
      Client leaving(server.port());
      leaving.Send(Command(49));
      staying.Send(Command(49));
      ASSERT_EQ(leaving.Receive(16 + 3 * result_size).size(), 16 + 3 * result_size);
    }
    EXPECT_EQ(staying.Receive(16 + kResults * result_size).size(), 16 + kResults * result_size);
  }
  EXPECT_EQ(server.Stop(), 0);
}

// A command the recording never had gets NotImplemented; one recorded with
// other parameters gets the nearest recorded answer of its id.
TEST(Serve, CommandsNotRecordedAndParametersNeverRecorded) {
  Server server({"--serve=" + kThreeClients, "--stream=1", "--speed=0", "--network-info=off"});
  Client client(server.port());
  client.Send(Command(138));  // GetATRInfo
  const Bytes answer = client.Receive(16);
  ASSERT_EQ(answer.size(), 16u);
  EXPECT_EQ(I32At(answer, 8), 138);
  EXPECT_EQ(I32At(answer, 12), 2);  // NotImplemented
  const std::int32_t size = I32At(answer, 0);
  EXPECT_GE(size, 16);
  EXPECT_EQ(client.Receive(static_cast<std::size_t>(size) - 16).size(), static_cast<std::size_t>(size) - 16);

  // SetUnits with units the recording never set.
  const Bytes set_units = Cmd(5).I32(2).I32(1).I32(1).I32(1).I32(1).Build();
  client.Send(set_units);
  const Bytes nearest = client.Receive(16);
  ASSERT_EQ(nearest.size(), 16u);
  EXPECT_EQ(I32At(nearest, 8), 5);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.log().find("[A] GetATRInfo\nStatus                    NotImplemented\n"), std::string::npos)
      << server.log();
  EXPECT_NE(server.log().find("GetATRInfo not recorded: answered NotImplemented"), std::string::npos);
  EXPECT_NE(server.log().find("SetUnits nearest: frame"), std::string::npos);
  EXPECT_NE(server.err().find("1 nearest, 1 not recorded"), std::string::npos) << server.err();
}

// Garbage (a size past any bound) is reported and dropped; a message that
// comes in pieces is answered once whole; many pipelined at once are all
// answered, in order; the JSON log says how each was matched.
TEST(Serve, GarbagePartialAndPipelinedCommands) {
  Server server({"--serve=" + kThreeClients, "--stream=1", "--speed=0", "--format=json"});
  Client client(server.port());
  const Bytes garbage{0xff, 0xff, 0xff, 0x7f, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  client.Send(garbage);
  EXPECT_TRUE(client.Receive(1, 200).empty());
  const Bytes get_units = Command(6);
  client.Send(std::span(get_units).first(5));
  EXPECT_TRUE(client.Receive(1, 200).empty());
  client.Send(std::span(get_units).subspan(5));
  const Bytes answer = client.Receive(16);
  ASSERT_EQ(answer.size(), 16u);
  EXPECT_EQ(I32At(answer, 8), 6);
  client.Receive(static_cast<std::size_t>(I32At(answer, 0)) - 16);

  constexpr int kPipelined = 3000;
  Bytes many;
  for (int i = 0; i < kPipelined; ++i) {
    const Bytes command = Command(21);
    many.insert(many.end(), command.begin(), command.end());
  }
  client.Send(many);
  // The k-th GetEnvironmentParams gets the k-th recorded fate: one of the
  // recording's went unanswered.
  const Bytes answers = client.Receive(40 * (kPipelined - 1));
  EXPECT_EQ(answers.size(), 40u * (kPipelined - 1));
  EXPECT_TRUE(client.Receive(1, 300).empty());
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.log().find("\"event\":\"served\",\"client\":1,\"match\":\"framing-problem\""), std::string::npos);
  EXPECT_NE(server.log().find("\"name\":\"GetEnvironmentParams\",\"match\":\"replayed\""), std::string::npos);
  EXPECT_NE(server.log().find("\"repeated\":true"), std::string::npos);
  // Each served line names the frame of its command's line in the log.
  std::set<std::string> command_frames;
  std::vector<std::string> served_frames;
  std::istringstream lines(server.log());
  const std::regex frame("\"frame\":([0-9]+)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, frame)) continue;
    if (line.find("\"tag\":\"C\"") != std::string::npos) command_frames.insert(m[1]);
    if (line.find("\"match\":\"replayed\"") != std::string::npos) served_frames.push_back(m[1]);
  }
  EXPECT_EQ(served_frames.size(), kPipelined + 1u);
  for (const std::string& f : served_frames) EXPECT_TRUE(command_frames.count(f)) << "frame " << f;
}

// Two clients at once, each served on its own, while a third sends
// thousands of commands without reading an answer: the server stops
// reading from it rather than holding what it cannot send, and then
// reports and resets it.
TEST(Serve, ClientsAtOnceAndOneThatNeverReads) {
  Server server({"--serve=" + kThreeClients, "--stream=1", "--speed=0", "--network-info=off"});
  Client first(server.port());
  Client second(server.port());
  const Bytes get_env = Command(21);
  first.Send(get_env);
  second.Send(get_env);
  const Bytes a = first.Receive(40);
  const Bytes b = second.Receive(40);
  EXPECT_EQ(a.size(), 40u);
  EXPECT_EQ(a, b);  // each client's first one is the recording's first
  Client greedy(server.port());
  Bytes many;
  for (int i = 0; i < 500'000; ++i) many.insert(many.end(), get_env.begin(), get_env.end());
  std::size_t at = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(3);
  while (at < many.size() && Clock::now() < deadline) {
    const ssize_t n = send(greedy.fd(), many.data() + at, many.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) at += static_cast<std::size_t>(n);
    if (n < 0) usleep(1000);
  }
  second.Send(get_env);
  EXPECT_EQ(second.Receive(40).size(), 40u);
  EXPECT_LT(server.PeakKiB(), kPeakBound);
  // The endless sender is reported and reset once its answers have waited
  // unsent for the stall limit; the others go on.
  const auto reported = Clock::now() + std::chrono::seconds(30);
  while (server.LogFile().find("bytes wait unsent for 5 s") == std::string::npos && Clock::now() < reported)
    usleep(100'000);
  first.Send(get_env);
  EXPECT_EQ(first.Receive(40).size(), 40u);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.log().find("reads nothing: "), std::string::npos) << server.log().substr(0, 2000);
  EXPECT_NE(server.log().find("bytes wait unsent for 5 s; the connection is reset"), std::string::npos);
}

// Random bytes, and random heads of every data type and command id with
// sizes in and out of bounds, from several clients: never a crash, and a
// well-formed command afterwards is still answered.
TEST(Serve, RandomBytesFromClients) {
  Server server({"--serve=" + kThreeClients, "--speed=0", "--network-info=off", "--detail=high"});
  std::uint32_t state = 12345;
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int c = 0; c < 8; ++c) {
    Client client(server.port());
    for (int m = 0; m < 200; ++m) {
      Bytes bytes;
      if (next() % 2 == 0) {
        const std::size_t size = 12 + next() % 200;
        builder::MessageBuilder message = Cmd(static_cast<std::int32_t>(next() % 160));
        message.PutI32(4, static_cast<std::int32_t>(next() % 4 == 0 ? next() % 12 : 0));
        while (message.size() < size) message.I32(static_cast<std::int32_t>(next()));
        bytes = message.Build();
      } else {
        for (std::size_t i = 0, n = 1 + next() % 64; i < n; ++i) bytes.push_back(static_cast<std::uint8_t>(next()));
      }
      client.Send(bytes);
      client.Receive(1 << 20, 0);
    }
  }
  // Every one of them read to its end.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    const std::string log = server.LogFile();
    if (log.find("Client 8: closed the connection") != std::string::npos ||
        log.find("Client 8: reset the connection") != std::string::npos)
      break;
    usleep(50'000);
  }
  Client after(server.port());
  after.Send(Command(1));
  EXPECT_EQ(after.Receive(16).size(), 16u);
  EXPECT_EQ(server.Stop(), 0) << server.err();
  EXPECT_NE(server.log().find("Client 8: "), std::string::npos);
  EXPECT_NE(server.log().find("bytes that frame no message"), std::string::npos);
}

// A hundred clients at once, each with its own answers in its own order.
TEST(Serve, AHundredClientsAtOnce) {
  Server server({"--serve=" + kThreeClients, "--stream=1", "--speed=0", "--network-info=off"});
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(std::make_unique<Client>(server.port()));
  const Bytes get_env = Command(21);
  Bytes two = get_env;
  two.insert(two.end(), get_env.begin(), get_env.end());
  for (auto& client : clients) client->Send(two);
  std::vector<Bytes> answers;
  for (auto& client : clients) answers.push_back(client->Receive(80));
  for (const Bytes& got : answers) {
    ASSERT_EQ(got.size(), 80u);
    EXPECT_EQ(got, answers.front());
    EXPECT_NE(Bytes(got.begin(), got.begin() + 40), Bytes(got.begin() + 40, got.end()));  // the 1st, then the 2nd
  }
  clients.clear();
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.err().find("served 100 clients, 200 commands: 200 replayed"), std::string::npos) << server.err();
}

// A flood of results at --speed=0: a client that reads gets every one, in
// order, however much faster they come than it reads; one that reads
// nothing is reset after five seconds without taking a byte, and the
// server goes on serving others.
TEST(Serve, AFloodOfResultsToAClientThatReadsAndToOneThatDoesNot) {
  constexpr int kResults = 100'000;
  const std::string capture = StreamCapture(kResults, 10);
  Server server({"--serve=" + capture, "--speed=0", "--network-info=off", "--measurements=off"});
  const int silent = socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  setsockopt(silent, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server.port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const Bytes start = Command(49);
  ASSERT_EQ(send(silent, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
  {
    Client reader(server.port());
    reader.Send(start);
    const std::size_t expected = 16 + kResults * 56;
    const Bytes got = reader.Receive(expected, 60000);
    ASSERT_EQ(got.size(), expected);
    for (int i : {0, kResults / 2, kResults - 1}) EXPECT_EQ(I32At(got, 16 + i * 56 + 12), i);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (server.LogFile().find("bytes wait unsent for 5 s") == std::string::npos && Clock::now() < deadline)
    usleep(100'000);
  close(silent);
  Client other(server.port());
  other.Send(Command(52));
  EXPECT_EQ(other.Receive(16), Answer(52));
  EXPECT_LT(server.PeakKiB(), kPeakBound);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_NE(server.log().find("bytes wait unsent for 5 s; the connection is reset"), std::string::npos);
}

// -w writes the served session: the analyzer decodes it to the recording's
// messages of that connection, and tshark reads it.
TEST(Serve, TheWrittenSessionDecodesAsTheRecording) {
  const std::vector<Recorded> recorded = RecordedMessages(kThreeClients, "port 50201");
  const std::string written = TempPath("served.pcap");
  // The connection chosen by a capture filter, as -r takes one.
  Server server({"--serve=" + kThreeClients, "--speed=0", "-w", written, "port 50201"});
  EXPECT_NE(server.err().find("(1 connection, 44 commands)"), std::string::npos) << server.err();
  Client client(server.port());
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    if (!recorded[i].to_server) continue;
    client.Send(recorded[i].bytes);
    std::size_t expected = 0;
    for (std::size_t j = i + 1; j < recorded.size() && !recorded[j].to_server; ++j)
      expected += recorded[j].bytes.size();
    if (expected > 0) {
      ASSERT_EQ(client.Receive(expected).size(), expected);
    }
  }
  client.Receive(1, 2000);
  ASSERT_TRUE(client.ended());
  EXPECT_EQ(server.Stop(), 0);
  const RunResult served = RunAnalyzer({"-r", written, "--network-info=off"});
  const RunResult original = RunAnalyzer({"-r", kThreeClients, "--network-info=off", "port 50201"});
  EXPECT_EQ(served.exit_code, 0) << served.err;
  EXPECT_EQ(served.out, original.out);
  if (HaveTool("tshark")) {
    const RunResult tshark = RunProgram({"tshark", "-r", written, "-T", "fields", "-e", "tcp.len"});
    EXPECT_EQ(tshark.exit_code, 0) << tshark.err;
    EXPECT_GT(std::count(tshark.out.begin(), tshark.out.end(), '\n'), 80);
  }
}

TEST(Serve, APortInUseOrPrivilegedIsOneSentence) {
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof address;
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const RunResult r = RunAnalyzer({"--serve=" + kThreeClients, "--listen=127.0.0.1:" + port});
  close(taken);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "kesto-analyzer: cannot listen on 127.0.0.1:" + port +
                       ": the port is in use; choose another, such as --listen=127.0.0.1:7000\n");
  if (geteuid() != 0) {
    const RunResult low = RunAnalyzer({"--serve=" + kThreeClients, "--listen=127.0.0.1:80"});
    EXPECT_EQ(low.exit_code, 1);
    EXPECT_EQ(low.err,
              "kesto-analyzer: cannot listen on 127.0.0.1:80: ports below 1024 need privileges; choose an "
              "unprivileged one, such as --listen=127.0.0.1:7000\n");
  }
  const RunResult usage = RunAnalyzer({"-r", kThreeClients, "--speed=2"});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.err, "kesto-analyzer: --listen, --stream and --speed go with --serve FILE; see --help\n");
  const RunResult both = RunAnalyzer({"--serve=" + kThreeClients, "-w", "-"});
  EXPECT_EQ(both.exit_code, 2);
  EXPECT_EQ(both.err,
            "kesto-analyzer: -w - cannot go with --serve: the capture and the log would share standard "
            "output; see --help\n");
  const RunResult none = RunAnalyzer({"--serve=" + kThreeClients, "--stream=9"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("holds no command of a connection numbered 9"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace kesto::e2e
