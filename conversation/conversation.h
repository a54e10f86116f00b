#pragma once
// The conversation: a layer between the intake and the outputs that pairs
// every answer with its command and tells what became of every command.
// Each message it passes on carries its Exchange (MessageContext::exchange);
// commands that never got an answer are reported to a listener, with the
// connection and the reason.
//
// A command's own fate (the frame of its answer) is known only once the
// answer has come. With `hold` set, the layer keeps everything back from the
// first waiting command on, in capture order, until that command is
// answered, left behind, cut loose by the bounds below or (live) overdue, so that
// an output that writes a command can say where its answer is. Without it,
// messages pass at once and only answers carry their pairing.
#include <cstdint>
#include <deque>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/message_sink.h"
#include "conversation/pairing.h"
#include "protocol/registry.h"

namespace kesto {

// The state of a session that results are measured in: the units, the
// measurement mode and the coordinate system last set (and answered AllOK)
// or read on the connection, as key and value text, in the order first met.
struct SessionState {
  std::vector<std::pair<std::string_view, std::string>> values;
};

// What the conversation knows of one message.
struct Exchange {
  Role role = Role::Result;
  std::int32_t command_id = 0;
  std::uint64_t stream = 0;        // the connection's index
  // An answer: whether a command was waiting for it, that command's frame,
  // the latency in microseconds, and whether the pairing had to choose
  // among several.
  bool paired = false;
  std::uint64_t request_frame = 0;
  std::int64_t latency_us = 0;
  bool guessed = false;
  // A command, as far as known when it is passed on: the frame of its
  // answer, or that it never got one.
  std::uint64_t response_frame = 0;
  std::int64_t response_latency_us = 0;
  bool unanswered = false;
  // A result: the session's state when it came (null: nothing known).
  std::shared_ptr<const SessionState> state;
};

// Why a command counts as unanswered.
enum class Unanswered : std::uint8_t {
  LeftBehind,    // a later command of its id was answered
  Overdue,       // it has waited the answer timeout (it may still be answered)
  ConnectionEnded,  // its connection closed, was reset or was dropped while it waited
  CaptureEnded,  // the capture ended while it waited
  Bound,         // too many commands waited on its connection
};
std::string_view UnansweredName(Unanswered why);

struct UnansweredCommand {
  Unanswered why = Unanswered::CaptureEnded;
  std::int32_t command_id = 0;
  std::uint64_t frame = 0;   // the command's frame
  std::int64_t time = 0;     // its capture time, microseconds
  FlowKey flow;              // its direction (client to server)
  std::uint64_t stream = 0;  // its connection's index
};

class ConversationListener {
 public:
  virtual ~ConversationListener() = default;
  // `context` is where it became known (the frame, or the end of the capture).
  virtual void OnUnanswered(const MessageContext& context, const UnansweredCommand& command) = 0;
  // The session state of connection `stream` changed with the answer at `context`.
  virtual void OnSessionState(const MessageContext& /*context*/, std::uint64_t /*stream*/,
                              const SessionState& /*state*/) {}
};

struct ConversationOptions {
  bool hold = false;                      // keep output back until commands are answered
  std::int64_t answer_timeout = 5'000'000;  // capture time, microseconds; 0: none
  // What is kept back for a command that waited the answer timeout: passed
  // on then, the command marked unanswered (live, where the output must not
  // wait without end), or kept until its answer or the end (from a file:
  // a late answer still becomes the command's response).
  bool release_overdue = false;
  std::size_t max_held_bytes = 16u << 20;   // bounds of what is kept back
  std::size_t max_held_items = 200'000;
};

class Conversation : public MessageSink {
 public:
  Conversation(const Registry& registry, MessageSink& next, ConversationListener* listener,
               ConversationOptions options = {});
  ~Conversation() override;

  void OnSegment(const MessageContext& context, const TcpSegment& segment) override;
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override;
  void OnEvent(const MessageContext& context, const StreamEvent& event) override;
  // A reset, or the server's FIN, ends the commands still waiting on the
  // connection: they are unanswered (ConnectionEnded) and the event names
  // their frames. So does a new connection on the same ports.
  void OnConnection(const MessageContext& context, const ConnectionEvent& event) override;

  // Lets capture time pass (a quiet live capture): reports overdue commands.
  void Tick(const MessageContext& context);
  // The end of the capture: every waiting command is unanswered, and
  // everything kept back is passed on.
  void Finish(const MessageContext& context);

  // Pairings that had to choose among several waiting commands.
  std::uint64_t guessed() const { return guessed_; }

 private:
  struct Evidence {
    std::uint64_t frame;
    std::uint32_t end_sequence;  // the sequence number past the segment's payload
    std::uint32_t ack;
    bool has_ack;
  };
  struct Connection {
    std::uint64_t index = 0;
    ConnectionPairing pairing;
    std::deque<Evidence> to_server;    // the last segments of each direction
    std::deque<Evidence> from_server;
    FlowKey client;                    // the direction to the server
    std::shared_ptr<const SessionState> state;
    // The values of Set commands waiting for their answer, by serial.
    std::map<std::uint64_t, std::vector<std::pair<std::string_view, std::string>>> pending_state;
  };
  struct Held;

  // The connection of a context; its index is the context's.
  Connection& ConnectionOf(const MessageContext& context);
  // Reports every command waiting on `connection` as ended with it; their frames.
  std::vector<std::uint64_t> EndWaiting(const MessageContext& context, Connection& connection);
  const Evidence* Find(const std::deque<Evidence>& segments, std::uint64_t frame) const;
  void Report(const MessageContext& context, Connection& connection, const WaitingCommand& command, Unanswered why);
  void Resolve(std::uint64_t serial, const Exchange& update);
  void Expire(const MessageContext& context, std::int64_t now);
  void Release(bool all);
  bool Holding() const { return !held_.empty(); }
  // The session's state after `values` took effect on `connection`; true
  // when it changed.
  static bool Apply(Connection& connection, std::vector<std::pair<std::string_view, std::string>> values);

  const Registry& registry_;
  MessageSink& next_;
  ConversationListener* listener_;
  ConversationOptions options_;
  std::map<std::array<std::uint8_t, 38>, Connection> connections_;
  std::uint64_t guessed_ = 0;
  std::int64_t now_ = 0;          // the capture's clock: the latest time seen
  std::int64_t last_expire_ = 0;  // when waiting commands were last checked
  // Output kept back, in capture order, and the commands among it that wait.
  std::deque<std::unique_ptr<Held>> held_;
  std::size_t held_bytes_ = 0;
  std::size_t unresolved_ = 0;
  std::uint64_t serial_ = 0;  // numbers the commands
};

}  // namespace kesto
