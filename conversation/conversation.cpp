#include "conversation/conversation.h"

#include <algorithm>

#include "protocol/vocabularies.h"
#include "protocol/walk.h"

namespace kesto {
namespace {

// The segments of a direction remembered as evidence: enough for the frames
// of any message still being collected in the usual case; a message whose
// frames are older simply has no evidence.
constexpr std::size_t kEvidenceSegments = 64;

// How often (capture time) waiting commands are checked against the timeout.
constexpr std::int64_t kExpireEvery = 100'000;

std::int64_t Microseconds(const FrameHeader& time) { return time.seconds * 1'000'000 + time.microseconds; }

// The values of a message's body, as text: the session state it sets or reports.
class StateValues : public FieldWalker<StateValues> {
 public:
  using FieldWalker::FieldWalker;
  void Field(const FieldSite& site) {
    if (site.part != Part::Body || site.arg.type != FieldType::I32) return;
    const std::int32_t value = reader()->I32(site.at);
    values.emplace_back(site.arg.key, site.arg.vocabulary != nullptr ? ValueText(*site.arg.vocabulary, value)
                                                                     : std::to_string(value));
  }
  std::vector<std::pair<std::string_view, std::string>> values;
};

std::vector<std::pair<std::string_view, std::string>> StateOf(const MessageShape& shape, const Reader& message) {
  StateValues state(&message);
  Walk(shape, state);
  return std::move(state.values);
}

}  // namespace

bool Conversation::Apply(Connection& connection, std::vector<std::pair<std::string_view, std::string>> values) {
  if (values.empty()) return false;
  auto next = std::make_shared<SessionState>(connection.state ? *connection.state : SessionState{});
  for (auto& value : values) {
    const std::string_view key = value.first;
    auto it = std::find_if(next->values.begin(), next->values.end(), [key](const auto& v) { return v.first == key; });
    if (it != next->values.end())
      it->second = std::move(value.second);
    else
      next->values.emplace_back(key, std::move(value.second));
  }
  if (connection.state != nullptr && connection.state->values == next->values) return false;
  connection.state = std::move(next);
  return true;
}

std::string_view UnansweredName(Unanswered why) {
  switch (why) {
    case Unanswered::LeftBehind: return "left-behind";
    case Unanswered::Overdue: return "overdue";
    case Unanswered::ConnectionEnded: return "connection-ended";
    case Unanswered::CaptureEnded: return "capture-ended";
    case Unanswered::Bound: return "too-many-waiting";
  }
  return "?";
}

// One piece of output kept back, with copies of everything it points at.
struct Conversation::Held {
  enum class Kind : std::uint8_t { Segment, Message, Event, Unanswered, Connection, State } kind;
  MessageContext context;
  std::vector<std::uint64_t> frames;
  std::vector<std::uint8_t> bytes;
  TcpSegment segment;
  StreamEvent event;
  ConnectionEvent connection;  // its `waiting` points into `frames`
  Exchange exchange;
  UnansweredCommand unanswered;
  bool waiting = false;  // a command whose fate is not known yet
  std::uint64_t serial = 0;  // the command's number
  std::shared_ptr<const SessionState> state;  // Kind::State
  std::uint64_t stream = 0;                  // Kind::State
};

Conversation::Conversation(const Registry& registry, MessageSink& next, ConversationListener* listener,
                           ConversationOptions options)
    : registry_(registry), next_(next), listener_(listener), options_(options) {}

Conversation::~Conversation() = default;

Conversation::Connection& Conversation::ConnectionOf(const MessageContext& context) {
  auto [it, added] = connections_.try_emplace(ConnectionKey(context.flow));
  if (added) {
    it->second.index = context.stream;
    it->second.client = context.to_server ? context.flow : Reversed(context.flow);
  }
  return it->second;
}

std::vector<std::uint64_t> Conversation::EndWaiting(const MessageContext& context, Connection& connection) {
  std::vector<std::uint64_t> frames;
  for (const WaitingCommand& waiting : connection.pairing.TakeAll()) {
    connection.pending_state.erase(waiting.serial);
    frames.push_back(waiting.frame);
    Report(context, connection, waiting, Unanswered::ConnectionEnded);
  }
  return frames;
}

void Conversation::OnConnection(const MessageContext& context, const ConnectionEvent& event) {
  now_ = std::max(now_, Microseconds(context.time));
  std::vector<std::uint64_t> ended;
  if (event.kind == ConnectionEvent::Kind::Open) {
    // The ports of an earlier connection, reused: what waited there ended
    // with it, and the new one starts with nothing known.
    if (auto it = connections_.find(ConnectionKey(context.flow)); it != connections_.end()) {
      if (it->second.index != context.stream) {
        EndWaiting(context, it->second);
        connections_.erase(it);
      }
    }
  } else if (event.kind == ConnectionEvent::Kind::Reset ||
             (event.kind == ConnectionEvent::Kind::Close && !event.by_client)) {
    // After a reset nothing more comes; after the server's FIN no answer
    // can. A client's FIN leaves the server free to answer what it got.
    if (auto it = connections_.find(ConnectionKey(context.flow)); it != connections_.end())
      ended = EndWaiting(context, it->second);
  }
  if (!Holding()) {
    ConnectionEvent passed = event;
    passed.waiting = ended;
    next_.OnConnection(context, passed);
    return;
  }
  auto held = std::make_unique<Held>();
  held->kind = Held::Kind::Connection;
  held->context = context;
  held->frames = std::move(ended);
  held->connection = event;
  held_bytes_ += held->frames.size() * sizeof(std::uint64_t) + sizeof(Held);
  held_.push_back(std::move(held));
  Release(false);
}

const Conversation::Evidence* Conversation::Find(const std::deque<Evidence>& segments, std::uint64_t frame) const {
  for (auto it = segments.rbegin(); it != segments.rend(); ++it)
    if (it->frame == frame) return &*it;
  return nullptr;
}

void Conversation::OnSegment(const MessageContext& context, const TcpSegment& segment) {
  now_ = std::max(now_, Microseconds(context.time));
  Connection& connection = ConnectionOf(context);
  std::deque<Evidence>& segments = context.to_server ? connection.to_server : connection.from_server;
  segments.push_back(Evidence{context.frame_number,
                              segment.sequence + static_cast<std::uint32_t>(segment.payload_length),
                              segment.acknowledgement, (segment.flags & kTcpAck) != 0});
  if (segments.size() > kEvidenceSegments) segments.pop_front();
  if (!Holding()) {
    next_.OnSegment(context, segment);
    return;
  }
  auto held = std::make_unique<Held>();
  held->kind = Held::Kind::Segment;
  held->context = context;
  held->bytes.assign(segment.payload.begin(), segment.payload.end());
  held->segment = segment;
  held->segment.payload = held->bytes;
  held_bytes_ += held->bytes.size() + sizeof(Held);
  held_.push_back(std::move(held));
  Release(false);
}

void Conversation::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  const std::int64_t time = Microseconds(context.time);
  now_ = std::max(now_, time);
  Exchange exchange;
  std::optional<WaitingCommand> command;
  bool state_changed = false;  // by this answer: reported after it
  Connection& connection = ConnectionOf(context);
  exchange.stream = connection.index;
  if (message.size() >= Framing::kHeadBytes) {
    const Reader reader(message);
    const MessageShape shape = registry_.Shape(reader, context.to_server);
    exchange.role = shape.role;
    exchange.command_id = shape.command_id;
    // Only listed commands are paired: an unlisted id says nothing of what
    // the server does with it.
    if (shape.listed && shape.data_type == 0 && shape.role == Role::Command) {
      WaitingCommand waiting{shape.command_id, context.frame_number, time, 0, false};
      waiting.serial = ++serial_;
      if (!context.frames.empty())
        if (const Evidence* e = Find(connection.to_server, context.frames.back())) {
          waiting.end_sequence = e->end_sequence;
          waiting.has_sequence = true;
        }
      command = waiting;
      if (shape.command->session_state) {
        // A Set command's values count once the server has said AllOK.
        auto values = StateOf(shape, reader);
        if (!values.empty()) connection.pending_state[waiting.serial] = std::move(values);
      }
      if (auto given_up = connection.pairing.OnCommand(waiting))
        Report(context, connection, *given_up, Unanswered::Bound);
    } else if (shape.listed && shape.data_type == 0 && shape.role == Role::Answer) {
      std::optional<std::uint32_t> ack;
      if (!context.frames.empty())
        if (const Evidence* e = Find(connection.from_server, context.frames.front()); e != nullptr && e->has_ack)
          ack = e->ack;
      const Pairing pairing = connection.pairing.OnAnswer(shape.command_id, time, ack);
      for (const WaitingCommand& left : pairing.left_behind) {
        connection.pending_state.erase(left.serial);
        Report(context, connection, left, Unanswered::LeftBehind);
      }
      // A Get answer reports the state, when the server says AllOK.
      if (shape.command->session_state && shape.status != nullptr && reader.Has(shape.status->offset, 4) &&
          IsAllOK(reader.I32(shape.status->offset)))
        state_changed = Apply(connection, StateOf(shape, reader)) || state_changed;
      if (pairing.command) {
        exchange.paired = true;
        exchange.request_frame = pairing.command->frame;
        exchange.latency_us = time - pairing.command->time;
        exchange.guessed = pairing.guessed;
        if (pairing.guessed) ++guessed_;
        const bool all_ok = shape.status != nullptr && reader.Has(shape.status->offset, 4) &&
                            IsAllOK(reader.I32(shape.status->offset));
        if (auto pending = connection.pending_state.find(pairing.command->serial);
            pending != connection.pending_state.end()) {
          if (all_ok) state_changed = Apply(connection, std::move(pending->second)) || state_changed;
          connection.pending_state.erase(pending);
        }
        Exchange answered;
        answered.response_frame = context.frame_number;
        answered.response_latency_us = exchange.latency_us;
        Resolve(pairing.command->serial, answered);
      }
    } else if (shape.role == Role::Result) {
      exchange.state = connection.state;
    }
  }
  if (!Holding() && !(command && options_.hold)) {
    MessageContext passed = context;
    passed.exchange = &exchange;
    next_.OnMessage(passed, message);
  } else {
    auto held = std::make_unique<Held>();
    held->kind = Held::Kind::Message;
    held->context = context;
    held->frames.assign(context.frames.begin(), context.frames.end());
    held->bytes.assign(message.begin(), message.end());
    held->exchange = exchange;
    held->waiting = command.has_value();
    if (command) held->serial = command->serial;
    if (held->waiting) ++unresolved_;
    held_bytes_ += held->bytes.size() + held->frames.size() * sizeof(std::uint64_t) + sizeof(Held);
    held_.push_back(std::move(held));
  }
  if (state_changed && listener_ != nullptr) {
    if (!Holding()) {
      listener_->OnSessionState(context, connection.index, *connection.state);
    } else {
      auto held = std::make_unique<Held>();
      held->kind = Held::Kind::State;
      held->context = context;
      held->state = connection.state;
      held->stream = connection.index;
      held_bytes_ += sizeof(Held);
      held_.push_back(std::move(held));
    }
  }
  if (options_.answer_timeout > 0 && now_ - last_expire_ >= kExpireEvery) Expire(context, now_);
  Release(false);
}

void Conversation::OnEvent(const MessageContext& context, const StreamEvent& event) {
  if (!Holding()) {
    next_.OnEvent(context, event);
    return;
  }
  auto held = std::make_unique<Held>();
  held->kind = Held::Kind::Event;
  held->context = context;
  held->event = event;
  held_bytes_ += sizeof(Held);
  held_.push_back(std::move(held));
  Release(false);
}

void Conversation::Report(const MessageContext& context, Connection& connection, const WaitingCommand& command,
                          Unanswered why) {
  UnansweredCommand report{why, command.command_id, command.frame, command.time, connection.client, connection.index};
  if (why != Unanswered::Overdue) {
    Exchange unanswered;
    unanswered.unanswered = true;
    Resolve(command.serial, unanswered);
  }
  if (listener_ == nullptr) return;
  if (!Holding()) {
    listener_->OnUnanswered(context, report);
    return;
  }
  auto held = std::make_unique<Held>();
  held->kind = Held::Kind::Unanswered;
  held->context = context;
  held->unanswered = report;
  held_bytes_ += sizeof(Held);
  held_.push_back(std::move(held));
}

void Conversation::Resolve(std::uint64_t serial, const Exchange& update) {
  for (auto& held : held_) {
    if (!held->waiting || held->kind != Held::Kind::Message || held->serial != serial) continue;
    held->exchange.response_frame = update.response_frame;
    held->exchange.response_latency_us = update.response_latency_us;
    held->exchange.unanswered = update.unanswered;
    held->waiting = false;
    --unresolved_;
    return;
  }
}

void Conversation::Expire(const MessageContext& context, std::int64_t now) {
  last_expire_ = now;
  for (auto& [key, connection] : connections_)
    for (const WaitingCommand& overdue : connection.pairing.NewlyOverdue(now - options_.answer_timeout)) {
      // Waited the timeout. Live, the output kept back for it goes on with
      // the command marked unanswered; a late answer still pairs with it.
      if (options_.release_overdue) {
        Exchange unanswered;
        unanswered.unanswered = true;
        Resolve(overdue.serial, unanswered);
      }
      Report(context, connection, overdue, Unanswered::Overdue);
    }
}

void Conversation::Tick(const MessageContext& context) {
  now_ = std::max(now_, Microseconds(context.time));
  if (options_.answer_timeout > 0) Expire(context, now_);
  Release(false);
}

void Conversation::Release(bool all) {
  while (!held_.empty()) {
    Held& front = *held_.front();
    const bool over = held_bytes_ > options_.max_held_bytes || held_.size() > options_.max_held_items;
    if (front.waiting && !all && !over) break;
    if (front.waiting) {
      front.waiting = false;  // cut loose: its fate is not known yet
      --unresolved_;
    }
    switch (front.kind) {
      case Held::Kind::Segment: next_.OnSegment(front.context, front.segment); break;
      case Held::Kind::Message: {
        front.context.frames = front.frames;
        front.context.exchange = &front.exchange;
        next_.OnMessage(front.context, front.bytes);
        break;
      }
      case Held::Kind::Event: next_.OnEvent(front.context, front.event); break;
      case Held::Kind::Connection:
        front.connection.waiting = front.frames;
        next_.OnConnection(front.context, front.connection);
        break;
      case Held::Kind::Unanswered:
        if (listener_ != nullptr) listener_->OnUnanswered(front.context, front.unanswered);
        break;
      case Held::Kind::State:
        if (listener_ != nullptr) listener_->OnSessionState(front.context, front.stream, *front.state);
        break;
    }
    held_bytes_ -= std::min(held_bytes_, front.bytes.size() + front.frames.size() * sizeof(std::uint64_t) + sizeof(Held));
    held_.pop_front();
  }
}

void Conversation::Finish(const MessageContext& end) {
  // The end of the capture is as late as its last frame.
  MessageContext context = end;
  if (context.time.seconds == 0 && context.time.microseconds == 0)
    context.time = FrameHeader{now_ / 1'000'000, static_cast<std::int32_t>(now_ % 1'000'000)};
  for (auto& [key, connection] : connections_)
    for (const WaitingCommand& waiting : connection.pairing.TakeAll())
      Report(context, connection, waiting, Unanswered::CaptureEnded);
  Release(true);
}

}  // namespace kesto
