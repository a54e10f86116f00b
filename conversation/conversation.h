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
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

#include "capture/message_sink.h"
#include "conversation/fates.h"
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

// Takes what a conversation passes on and what it tells, and keeps none of
// it: for a pass whose only product is what the conversation records.
class DiscardingSink : public MessageSink, public ConversationListener {
 public:
  void OnSegment(const MessageContext&, const TcpSegment&) override {}
  void OnMessage(const MessageContext&, std::span<const std::uint8_t>) override {}
  void OnEvent(const MessageContext&, const StreamEvent&) override {}
  void OnUnanswered(const MessageContext&, const UnansweredCommand&) override {}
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
  // Commands waiting for an answer on all connections together; past it the
  // oldest is given up as unanswered (Unanswered::Bound).
  std::size_t max_waiting = 262'144;
  // Connections whose end was not seen kept at most; past it the least
  // recently active one is forgotten, what waited on it ended with it.
  std::size_t max_connections = 65'536;
  // Segments remembered for their sequence and acknowledgement numbers, by
  // frame: enough for the frames of any message still being collected in
  // the usual case; a message whose first frame is older has no evidence.
  std::size_t evidence_frames = 65'536;
  // The first of two passes over a file: every command's fate is written
  // here. The second: commands carry the fates found (hold is then off),
  // taken as they become final (`interrupted`: see Fates::Take).
  Fates* record = nullptr;
  Fates* fates = nullptr;
  std::function<bool()> interrupted;
  // Nobody reads what is passed on (a pass that only learns the fates):
  // what is not kept back goes nowhere, and results are not given the
  // session's state. What is kept back is kept as ever, so that the bounds
  // of what is kept settle guesses where the writing pass settles them.
  bool output_unused = false;
};

class Conversation : public MessageSink {
 public:
  // A session state value as a message carries it: its key, and the number
  // read with the vocabulary that names it.
  struct StateValue {
    std::string_view key;
    const Vocabulary* vocabulary = nullptr;
    std::int32_t value = 0;
  };

  Conversation(const Registry& registry, MessageSink& next, ConversationListener* listener,
               ConversationOptions options = {});
  ~Conversation() override;

  void OnSegment(const MessageContext& context, const TcpSegment& segment) override;
  void OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) override;
  void OnEvent(const MessageContext& context, const StreamEvent& event) override;
  // A reset, or the server's FIN, ends the commands still waiting on the
  // connection: they are unanswered (ConnectionEnded) and the event names
  // their frames. So does a new connection on the same ports. What the
  // conversation knew of a connection leaves with it.
  void OnConnection(const MessageContext& context, const ConnectionEvent& event) override;

  // Before the first message: commands carry these fates, found by a first
  // pass over the file, and nothing is kept back for them.
  void UseFates(Fates* fates, std::function<bool()> interrupted = {}) {
    options_.fates = fates;
    options_.interrupted = std::move(interrupted);
    options_.hold = false;
  }
  // Every command numbered below it has its fate for good: none waits for
  // its answer, and no open guess could still pair it otherwise.
  std::uint64_t FinalBelow();
  // Lets capture time pass (a quiet live capture): reports overdue commands.
  void Tick(const MessageContext& context);
  // The input has paused (a pipe waiting for its writer): guesses still open
  // are made final, so that what they kept back is written now.
  void SettleGuesses();
  // The capture time of the next answer timeout to report (none: nothing waits).
  std::optional<std::int64_t> NextDeadline() const;
  // The end of the capture: every waiting command is unanswered, and
  // everything kept back is passed on.
  void Finish(const MessageContext& context);

  // Pairings that had to choose among several waiting commands.
  std::uint64_t guessed() const { return guessed_; }
  // Commands given up to a bound of waiting commands.
  std::uint64_t given_up() const { return given_up_; }
  // Commands passed on before their fate was known (the output kept back
  // outgrew its bound): their lines lack it.
  std::uint64_t fates_unwritten() const { return fates_unwritten_; }
  // Connections the conversation holds state for now.
  std::size_t connections() const { return connections_.size(); }

 private:
  // The values as read behind `state`'s text, by key (`valid`: all of them).
  struct KnownValues {
    std::array<StateValue, 6> values{};
    std::uint8_t count = 0;
    bool valid = true;
  };
  // What every command and answer reads first, the rest after it.
  struct Connection {
    std::uint64_t last_active = 0;  // when a message of it last came, in messages
    std::uint64_t index = 0;
    ConnectionPairing pairing;
    // The values of Set commands waiting for their answer, by serial.
    std::map<std::uint64_t, std::vector<StateValue>> pending_state;
    std::shared_ptr<const SessionState> state;
    KnownValues known;
    FlowKey client;                    // the direction to the server
  };
  // The last segments seen, by frame number: what a message's frames carried.
  struct Evidence {
    std::uint64_t frame = 0;
    std::uint32_t end_sequence = 0;  // the sequence number past the segment's payload
    std::uint32_t ack = 0;
    bool has_ack = false;
  };
  // A command's time to be reported overdue, or its place in the order sent.
  struct Deadline {
    std::int64_t at;
    std::uint64_t serial;
    std::uint64_t stream;
    bool operator>(const Deadline& other) const { return at != other.at ? at > other.at : serial > other.serial; }
  };
  // Earliest first. Entries of commands no longer waiting stay until they
  // come to the front, or until they outnumber the live ones.
  class DeadlineQueue {
   public:
    void Push(const Deadline& d) {
      heap_.push_back(d);
      std::push_heap(heap_.begin(), heap_.end(), std::greater<>{});
    }
    const Deadline& Top() const { return heap_.front(); }
    bool Empty() const { return heap_.empty(); }
    void Clear() { heap_.clear(); }
    void Pop() {
      std::pop_heap(heap_.begin(), heap_.end(), std::greater<>{});
      heap_.pop_back();
    }
    // Drops the entries `live` says no longer count, when they are most.
    template <typename Live>
    void Compact(std::size_t live_count, Live live) {
      if (heap_.size() < 2 * live_count + 1024) return;
      std::erase_if(heap_, [&](const Deadline& d) { return !live(d); });
      std::make_heap(heap_.begin(), heap_.end(), std::greater<>{});
    }
   private:
    std::vector<Deadline> heap_;
  };
  struct Held;
  struct Out;

  // The connection of a context, made when first needed.
  Connection& ConnectionOf(const MessageContext& context);
  // Forgets a connection: what waited on it ends with it; their frames.
  std::vector<std::uint64_t> Forget(const MessageContext& context, std::uint64_t stream);
  // The table is full: the least recently active connections are forgotten.
  void ForgetLeastRecent(const MessageContext& context);
  const Evidence* Find(std::uint64_t frame) const;
  void Answer(const MessageContext& context, Connection& connection, const Pairing& pairing);
  void Report(const MessageContext& context, Connection& connection, const WaitingCommand& command, Unanswered why,
              bool provisional = false);
  // A command's fate became known.
  void Resolve(std::uint64_t serial, std::uint64_t response_frame, std::int64_t latency, bool unanswered);
  void Unblock(Held& held);
  // Takes back the provisional report of a command answered after all.
  void Withdraw(std::uint64_t serial);
  // Guesses made final: the commands they left behind are unanswered for good.
  void Settle(const std::vector<WaitingCommand>& left);
  void Waits(const Connection& connection, const WaitingCommand& command);
  void Expire(const MessageContext& context);
  void KeepBound(const MessageContext& context);
  // Everything goes through here: passed on at once, or kept back in
  // capture order while something before it waits.
  void Offer(const Out& out);
  void Pass(const Out& out);
  void Release(bool all);
  bool Holding() const { return !held_.empty(); }
  // The session's state after `values` took effect on `connection`; true
  // when it changed.
  static bool Apply(Connection& connection, std::span<const StateValue> values);

  const Registry& registry_;
  MessageSink& next_;
  ConversationListener* listener_;
  ConversationOptions options_;
  std::unordered_map<std::uint64_t, Connection> connections_;  // by stream index
  std::uint64_t activity_ = 0;  // counts the messages that found their connection
  std::unordered_set<std::uint64_t> guessing_;  // the connections with a guess open
  // A ring of `evidence_slots_` entries, grown as frames come until it
  // holds them all: a short capture touches only what it uses.
  std::vector<Evidence> evidence_;
  std::size_t evidence_slots_;
  std::vector<StateValue> state_values_;  // a message's, read again for each
  MessageShape unlisted_;                 // the shape of the last message the registry does not list
  std::uint64_t guessed_ = 0;
  std::uint64_t given_up_ = 0;
  std::uint64_t fates_unwritten_ = 0;
  std::int64_t now_ = 0;          // the capture's clock: the latest time seen
  // Waiting commands, by the time they become overdue and in the order sent;
  // entries of commands no longer waiting are dropped when met.
  DeadlineQueue overdue_;
  DeadlineQueue oldest_;  // kept from when the bound across connections is first reached, or from the start where fates are recorded
  bool oldest_kept_ = false;
  DeadlineQueue provisional_;  // guesses, closed once the answer timeout has passed
  // Open guesses by the oldest command they left behind, while fates are
  // recorded; entries of guesses closed since are dropped when met.
  DeadlineQueue open_guesses_;
  std::size_t waiting_ = 0;    // commands waiting on all connections
  // Output kept back, in capture order, and the commands among it that wait.
  std::deque<std::unique_ptr<Held>> held_;
  std::unordered_map<std::uint64_t, Held*> held_messages_;  // commands and answers kept back, by serial
  std::unordered_map<std::uint64_t, Held*> held_reports_;   // provisional left-behind reports, by command serial
  std::size_t held_bytes_ = 0;
  std::size_t unresolved_ = 0;
  // Number the commands from 1, and the answers apart from them.
  static constexpr std::uint64_t kAnswerSerials = std::uint64_t{1} << 63;
  std::uint64_t serial_ = 0;
  std::uint64_t answers_ = 0;
};

}  // namespace kesto
