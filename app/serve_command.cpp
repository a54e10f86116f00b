#include "app/serve_command.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>

#include <unistd.h>

#include <fmt/format.h>

#include "app/decoding.h"
#include "app/error_message.h"
#include "capture/stream_assembler.h"
#include "capture_builder/capture_builder.h"
#include "platform/error_output.h"
#include "platform/sockets.h"
#include "platform/stop_signals.h"
#include "render/json_format.h"
#include "render/json_sink.h"
#include "serve/matcher.h"
#include "serve/recording.h"
#include "serve/schedule.h"

namespace kesto {
namespace {

// Bounds of what one client may cost, and of how many are served at once.
constexpr std::size_t kMaxClients = 256;
// What waits for a client that reads slower than it is sent to: past the
// high-water mark nothing more is taken from its schedule (the results of a
// run come late rather than pile up), and a client that takes no byte for
// the stall limit while some wait is reset.
constexpr std::size_t kHighWater = 256 * 1024;
constexpr std::size_t kFlushAt = 64 * 1024;      // handed to the kernel while a burst is taken
constexpr std::int64_t kStallLimit = 5'000'000;  // us
constexpr std::size_t kMaxPending = 4096;        // scheduled sends before its commands wait unread
// (one frame of the log each, as a receive offload hands it over: the
// commands it completes name it as their frame)
constexpr std::size_t kReadChunk = 32 * 1024;    // read per client per pass, so no client starves another
constexpr std::int64_t kTickEvery = 100'000;  // the log's clock passes at least this often (us)
constexpr std::int64_t kFlushIdle = 10'000;   // a wait this long (us) writes the log out first
constexpr std::uint32_t kEthernet = 1;           // the link type of the log's frames

std::int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

FrameHeader WallClock() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  return FrameHeader{us / 1'000'000, static_cast<std::int32_t>(us % 1'000'000), 0};
}

builder::Endpoint EndpointOf(const SocketAddress& address, std::uint16_t port) {
  builder::Endpoint endpoint;
  endpoint.port = port;
  endpoint.ipv6 = address.ipv6;
  if (address.ipv6) {
    std::memcpy(endpoint.address6.data(), address.bytes, 16);
  } else {
    std::memcpy(endpoint.address.data(), address.bytes, 4);
  }
  return endpoint;
}

// The frames of the served session, as a capture of it would hold them, go
// through the analyzer's own decoding: the log, and the -w file.
class LogFrames : public builder::FrameWriter {
 public:
  explicit LogFrames(Decoding& decoding) : decoding_(decoding) {}
  void Write(std::int64_t seconds, std::int32_t microseconds, std::span<const std::uint8_t> frame,
             std::size_t) override {
    ++frames_;
    decoding_.OnFrame(FrameHeader{seconds, microseconds, 0}, frame, false);
  }
  std::uint64_t frames() const { return frames_; }

 private:
  Decoding& decoding_;
  std::uint64_t frames_ = 0;
};

struct Counts {
  std::uint64_t clients = 0;
  std::uint64_t commands = 0;
  std::uint64_t replayed = 0;
  std::uint64_t nearest = 0;
  std::uint64_t not_recorded = 0;
  std::uint64_t unanswered = 0;  // replayed without an answer, as recorded
  std::uint64_t problems = 0;    // framing problems of what clients sent
  std::uint64_t refused = 0;     // connections refused while the most clients were served
};

class Server;

struct Client : MessageHandler {
  Client(Server& server, int fd, std::uint64_t number, const Recording& recording, std::size_t script, double speed,
         LogFrames& frames, const SocketAddress& peer, const SocketAddress& local)
      : server(server),
        fd(fd),
        number(number),
        matcher(recording, script),
        schedule(speed),
        session(frames, EndpointOf(peer, peer.port), EndpointOf(local, matcher.script().server_port)),
        peer(peer) {}

  void OnMessage(const StreamPlace&, std::span<const std::uint8_t> message, std::span<const std::uint64_t>) override;
  void OnFramingProblem(const StreamPlace&) override;
  void OnOverflow(const StreamPlace&) override { OnFramingProblem(StreamPlace{}); }
  void OnGap(const StreamPlace&, std::uint64_t, std::uint64_t) override {}
  void OnCutMessage(const StreamPlace&, std::span<const std::uint8_t>, std::uint32_t,
                    std::span<const std::uint64_t>) override {}

  Server& server;
  int fd;
  std::uint64_t number;
  Matcher matcher;
  Schedule schedule;
  builder::TcpSession session;
  SocketAddress peer;
  StreamAssembler assembler{Registry::Get().framing()};
  std::vector<std::uint8_t> unsent;
  std::size_t unsent_from = 0;
  std::int64_t progress = 0;  // when the client last took a byte, or had nothing waiting
  bool closing = false;       // ends in order once what is unsent is sent
  bool gone = false;
};

// The bytes sent to a client that its socket has not taken yet.
std::size_t Waiting(const Client& client) { return client.unsent.size() - client.unsent_from; }

class Server {
 public:
  Server(const CommandLine& options, const Recording& recording, int listener, Decoding& decoding)
      : options_(options), recording_(recording), listener_(listener), decoding_(decoding), frames_(decoding) {}

  void Run();
  void Handle(Client& client, std::span<const std::uint8_t> command);
  void Problem(Client& client);
  std::string Summary() const;

 private:
  void Accept(std::int64_t now);
  void Read(Client& client);
  void SendDue(Client& client, std::int64_t now);
  void Flush(Client& client);
  void End(Client& client, RecordedEnd end, const char* why);
  // Resets a client that took no byte for the stall limit while some waited.
  void CheckStall(Client& client, std::int64_t now);
  // A line of the log about serving: text, or one JSON object.
  void Say(const Client& client, const std::string& text, const std::string& json_members);
  void Stamp(Client& client) {
    const FrameHeader now = WallClock();
    client.session.SetTime(now.seconds, now.microseconds);
  }

  const CommandLine& options_;
  const Recording& recording_;
  int listener_;
  Decoding& decoding_;
  LogFrames frames_;
  std::list<Client> clients_;
  Counts counts_;
  std::size_t next_script_ = 0;
  std::int64_t last_tick_ = 0;
  std::int64_t last_flush_ = 0;
  std::vector<std::uint8_t> batch_;  // what one pass sent a client, for the log
};

void Client::OnMessage(const StreamPlace&, std::span<const std::uint8_t> message, std::span<const std::uint64_t>) {
  server.Handle(*this, message);
}

void Client::OnFramingProblem(const StreamPlace&) { server.Problem(*this); }

void Server::Say(const Client& client, const std::string& text, const std::string& json_members) {
  decoding_.FlushOutput();
  std::string line;
  if (options_.format == OutputFormat::Json) {
    TextBuffer buffer;
    JsonMembers members(buffer);
    AppendTs(members, WallClock());
    line = "{" + std::string(buffer.data(), buffer.size()) +
           fmt::format(",\"event\":\"served\",\"client\":{}", client.number) + json_members + "}\n";
  } else {
    line = fmt::format(">>> Client {}: {} <<<\n", client.number, text);
  }
  for (std::size_t at = 0; at < line.size();) {
    const ssize_t n = ::write(1, line.data() + at, line.size() - at);
    if (n <= 0) break;
    at += static_cast<std::size_t>(n);
  }
}

void Server::Handle(Client& client, std::span<const std::uint8_t> command) {
  const Registry& registry = Registry::Get();
  const MessageShape shape = registry.Shape(Reader(command), true);
  if (shape.role != Role::Command) {
    Say(client, "a message that is no command (data type " + std::to_string(shape.data_type) + "): not answered",
        fmt::format(",\"match\":\"not-a-command\",\"data_type\":{}", shape.data_type));
    return;
  }
  ++counts_.commands;
  const std::int64_t now = SteadyMicroseconds();
  const Plan plan = client.matcher.Match(registry, command);
  const std::string name = shape.name.empty() ? "command " + std::to_string(shape.command_id) : std::string(shape.name);
  std::string members = fmt::format(",\"frame\":{},\"command_id\":{},\"name\":", frames_.frames(), shape.command_id);
  {
    TextBuffer quoted;
    AppendJsonString(quoted, name);
    members.append(quoted.data(), quoted.size());
  }
  members += fmt::format(",\"match\":\"{}\"", MatchName(plan.match));
  if (plan.command == nullptr) {
    ++counts_.not_recorded;
    Say(client, name + " not recorded: answered " + std::string(kNotRecordedStatus),
        members + ",\"status\":\"" + std::string(kNotRecordedStatus) + "\"");
    client.schedule.Take(plan, now, NotRecordedAnswer(registry, command));
    return;
  }
  const RecordedMessage& recorded = plan.connection->messages[plan.command->message];
  const bool answered = plan.command->answer.has_value();
  members += fmt::format(",\"recorded_stream\":{},\"recorded_frame\":{},\"answered\":{}", plan.connection->stream,
                         recorded.frame, answered ? "true" : "false");
  if (plan.repeated) members += ",\"repeated\":true";
  std::string text =
      fmt::format("{} {}: frame {} of stream {}", name, MatchName(plan.match), recorded.frame, plan.connection->stream);
  if (plan.match == Match::Nearest) text += ", whose parameters differ";
  if (plan.repeated) text += ", the last one recorded, again";
  if (!answered) text += ", which got no answer: none is sent";
  if (plan.match == Match::Replayed) {
    ++counts_.replayed;
  } else {
    ++counts_.nearest;
  }
  if (!answered) ++counts_.unanswered;
  Say(client, text, members);
  client.schedule.Take(plan, now);
}

void Server::Problem(Client& client) {
  ++counts_.problems;
  Say(client,
      fmt::format("bytes that frame no message (a size outside {} to {}): dropped", Framing::kMinSize,
                  Framing::kMaxSize),
      ",\"match\":\"framing-problem\"");
}

void Server::Accept(std::int64_t now) {
  for (;;) {
    const int fd = kesto::Accept(listener_);
    if (fd < 0) return;
    if (clients_.size() >= kMaxClients) {
      // Refused at once: the client sees its connection end.
      CloseSocket(fd);
      ++counts_.refused;
      continue;
    }
    const std::size_t script = options_.stream ? 0 : next_script_++ % recording_.connections.size();
    Client& client = clients_.emplace_back(*this, fd, ++counts_.clients, recording_, script, options_.speed, frames_,
                                           PeerAddress(fd), LocalAddress(fd));
    Stamp(client);
    client.progress = now;
    client.session.Handshake();
    Say(client,
        fmt::format("connected from {}, served from stream {}", AddressText(client.peer),
                    client.matcher.script().stream),
        fmt::format(",\"match\":\"connected\",\"peer\":\"{}\",\"recorded_stream\":{}", AddressText(client.peer),
                    client.matcher.script().stream));
    client.schedule.Open(client.matcher.script(), now);
  }
}

void Server::Read(Client& client) {
  std::uint8_t buffer[kReadChunk];
  const long n = Receive(client.fd, buffer);
  if (n == -1) return;
  Stamp(client);
  if (n == 0 || n == -2) {
    if (n == 0) {
      client.session.Close();
    } else {
      client.session.ClientResets();
    }
    Say(client, n == 0 ? "closed the connection" : "reset the connection",
        n == 0 ? ",\"match\":\"closed\"" : ",\"match\":\"reset\"");
    ::close(client.fd);
    client.gone = true;
    return;
  }
  const std::span<const std::uint8_t> bytes(buffer, static_cast<std::size_t>(n));
  client.session.ClientSends(bytes, bytes.size());
  client.assembler.Feed(bytes, StreamPlace{}, client);
}

void Server::End(Client& client, RecordedEnd end, const char* why) {
  Stamp(client);
  if (end == RecordedEnd::Reset) {
    client.session.ServerResets();
    ResetSocket(client.fd);
  } else {
    client.session.ServerCloses();
    CloseSocket(client.fd);
  }
  Say(client, why, fmt::format(",\"match\":\"{}\"", end == RecordedEnd::Reset ? "server-reset" : "server-closed"));
  client.gone = true;
}

void Server::Flush(Client& client) {
  while (client.unsent_from < client.unsent.size()) {
    const long n = Send(client.fd, std::span(client.unsent).subspan(client.unsent_from));
    if (n < 0) {
      // The client is gone; its end shows when the socket is read.
      client.unsent.clear();
      client.unsent_from = 0;
      return;
    }
    if (n == 0) break;
    client.unsent_from += static_cast<std::size_t>(n);
    client.progress = SteadyMicroseconds();
  }
  if (client.unsent_from == client.unsent.size()) {
    client.unsent.clear();
    client.unsent_from = 0;
  } else if (client.unsent_from > kHighWater) {
    client.unsent.erase(client.unsent.begin(), client.unsent.begin() + static_cast<std::ptrdiff_t>(client.unsent_from));
    client.unsent_from = 0;
  }
}

void Server::SendDue(Client& client, std::int64_t now) {
  Schedule::Item item;
  RecordedEnd end = RecordedEnd::None;
  batch_.clear();
  while (!client.closing && Waiting(client) < kHighWater && client.schedule.Next(now, item)) {
    if (item.end != RecordedEnd::None) {
      end = item.end;
      break;
    }
    client.unsent.insert(client.unsent.end(), item.bytes.begin(), item.bytes.end());
    batch_.insert(batch_.end(), item.bytes.begin(), item.bytes.end());
    if (Waiting(client) >= kFlushAt) Flush(client);
  }
  // Sent first, then logged: the log costs the client no time.
  if (!batch_.empty()) Flush(client);
  if (client.unsent.empty()) client.progress = now;
  if (!batch_.empty()) {
    Stamp(client);
    client.session.ServerSends(batch_);
  }
  if (end == RecordedEnd::Reset || (end == RecordedEnd::Close && client.unsent.empty())) {
    End(client, end,
        end == RecordedEnd::Reset ? "the server's recorded reset ends the connection"
                                  : "the server's recorded close ends the connection");
  } else if (end == RecordedEnd::Close) {
    client.closing = true;
  }
  if (client.closing && !client.gone && client.unsent.empty())
    End(client, RecordedEnd::Close, "the server's recorded close ends the connection");
}

void Server::CheckStall(Client& client, std::int64_t now) {
  if (client.unsent.empty() || now - client.progress < kStallLimit) return;
  Say(client,
      fmt::format("reads nothing: {} bytes wait unsent for {} s; the connection is reset", Waiting(client),
                  kStallLimit / 1'000'000),
      ",\"match\":\"not-reading\"");
  Stamp(client);
  client.session.ServerResets();
  ResetSocket(client.fd);
  client.gone = true;
}

void Server::Run() {
  PollSet set;
  std::vector<Client*> polled;
  while (StopSignal() == 0 && !decoding_.finished()) {
    set.Clear();
    polled.clear();
    set.Add(listener_, true, false);
    std::int64_t now = SteadyMicroseconds();
    std::int64_t wake = now + kTickEvery;
    for (Client& client : clients_) {
      const bool reading = client.schedule.pending() < kMaxPending && !client.closing;
      const bool writing = !client.unsent.empty();
      set.Add(client.fd, reading, writing);
      polled.push_back(&client);
      // A client with the high-water mark waiting wakes the loop when it
      // can take more (or at the tick that checks its stall).
      const std::int64_t due = client.schedule.NextTime();
      if (due >= 0 && !client.closing && Waiting(client) < kHighWater) wake = std::min(wake, due);
    }
    // The log is written out before a wait a person would notice, and at
    // least at every tick; not between the sends of a run.
    if (wake - now >= kFlushIdle || now - last_flush_ >= kTickEvery) {
      decoding_.FlushOutput();
      last_flush_ = now;
    }
    set.Wait(std::max<std::int64_t>(wake - now, 0));
    now = SteadyMicroseconds();
    if (set.readable(0)) Accept(now);
    for (std::size_t i = 0; i < polled.size(); ++i) {
      Client& client = *polled[i];
      if (set.writable(i + 1)) Flush(client);
      if (!client.gone && set.readable(i + 1)) Read(client);
    }
    now = SteadyMicroseconds();
    for (Client& client : clients_) {
      if (client.closing && client.unsent.empty())
        End(client, RecordedEnd::Close, "the server's recorded close ends the connection");
      if (!client.gone) SendDue(client, now);
      if (!client.gone) CheckStall(client, now);
    }
    clients_.remove_if([](const Client& client) { return client.gone; });
    if (now - last_tick_ >= kTickEvery) {
      last_tick_ = now;
      decoding_.Tick();
    }
  }
  // The end of the run: every client's connection ends in order.
  for (Client& client : clients_) {
    Flush(client);
    Stamp(client);
    client.session.ServerCloses();
    CloseSocket(client.fd);
  }
  clients_.clear();
}

std::string Server::Summary() const {
  std::string summary = fmt::format(
      "served {} client{}, {} command{}: {} replayed ({} unanswered as recorded), {} nearest, {} not recorded; "
      "{} framing problem{}",
      counts_.clients, counts_.clients == 1 ? "" : "s", counts_.commands, counts_.commands == 1 ? "" : "s",
      counts_.replayed, counts_.unanswered, counts_.nearest, counts_.not_recorded, counts_.problems,
      counts_.problems == 1 ? "" : "s");
  if (counts_.refused > 0)
    summary += fmt::format("; {} connection{} refused while {} clients were served", counts_.refused,
                           counts_.refused == 1 ? "" : "s", kMaxClients);
  return summary + "\n";
}

}  // namespace

int ServeCommand(const CommandLine& given) {
  int open_failed = 0;
  const std::unique_ptr<PcapSource> source = OpenCaptureFile(given, given.serve_file, open_failed);
  if (!source) return open_failed;
  std::string error;
  const std::optional<Recording> recording =
      LoadRecording(*source, given.serve_file, WatchedPorts(given), given.stream, error);
  if (!recording) {
    Tell(Shown(error));
    return 1;
  }
  SocketAddress address;
  if (given.listen.empty()) {
    address = *ParseListenAddress("127.0.0.1:" + std::to_string(recording->connections.front().server_port));
  } else {
    address = *ParseListenAddress(given.listen);
  }
  bool taken = false;
  bool privileged = false;
  const int listener = Listen(address, error, taken, privileged);
  if (listener < 0) {
    const std::string example = address.ipv6 ? "[" + address.address + "]:7000" : address.address + ":7000";
    if (taken) {
      Tell("cannot listen on " + AddressText(address) +
           ": the port is in use; choose another, such as --listen=" + example);
    } else if (privileged) {
      Tell("cannot listen on " + AddressText(address) +
           ": ports below 1024 need privileges; choose an unprivileged one, such as --listen=" + example);
    } else {
      Tell("cannot listen on " + AddressText(address) + ": " + Shown(error));
    }
    return 1;
  }
  // The log is the decoding of the served session: it shows also with -w.
  CommandLine options = given;
  options.print = true;
  std::unique_ptr<Decoding> decoding = std::make_unique<Decoding>(options, CaptureMode::Live, kEthernet);
  if (!decoding->OpenWriteFile(65535)) {
    ::close(listener);
    return 1;
  }
  std::size_t commands = 0;
  for (const RecordedConnection& c : recording->connections) commands += c.commands.size();
  const SocketAddress bound = LocalAddress(listener);
  WatchStopSignals();
  DeferStops(true);
  WriteError(fmt::format("serving {} ({} connection{}, {} command{}) on {}; Ctrl-C ends\n", Shown(given.serve_file),
                         recording->connections.size(), recording->connections.size() == 1 ? "" : "s", commands,
                         commands == 1 ? "" : "s", AddressText(bound)));
  Server server(options, *recording, listener, *decoding);
  server.Run();
  ::close(listener);
  const int code = decoding->Finish();
  if (!WriteError(server.Summary())) return 1;
  return code;
}

}  // namespace kesto
