#include "conversation/conversation.h"

#include <algorithm>

#include "protocol/vocabularies.h"
#include "protocol/walk.h"

namespace kesto {
namespace {



// The values of a message's body as read: the session state it sets or
// reports. Turned into text only when they change what is known.
class StateValues : public FieldWalker<StateValues> {
 public:
  StateValues(const Reader* reader, std::vector<Conversation::StateValue>& values)
      : FieldWalker(reader), values(values) {}
  void Field(const FieldSite& site) {
    if (site.part != Part::Body || site.arg.type != FieldType::I32) return;
    values.push_back(Conversation::StateValue{site.arg.key, site.arg.vocabulary, reader()->I32(site.at)});
  }
  std::vector<Conversation::StateValue>& values;
};

// `values` holds the state values of `message` afterwards.
void StateOf(const MessageShape& shape, const Reader& message, std::vector<Conversation::StateValue>& values) {
  values.clear();
  StateValues state(&message, values);
  Walk(shape, state);
}

// Keys are the registry's own texts: mostly the same text at the same place.
bool SameKey(std::string_view a, std::string_view b) {
  return (a.data() == b.data() && a.size() == b.size()) || a == b;
}

std::string TextOf(const Conversation::StateValue& value) {
  return value.vocabulary != nullptr ? ValueText(*value.vocabulary, value.value) : std::to_string(value.value);
}

}  // namespace

bool Conversation::Apply(Connection& connection, std::span<const StateValue> values) {
  if (values.empty()) return false;
  // Most answers repeat what is known. The values as read of every key are
  // kept beside the state's text (the text is a function of them), so a
  // repetition is seen without reaching the state or making its text.
  KnownValues& known_raw = connection.known;
  const auto same_raw = [&](const StateValue& value) {
    for (std::uint8_t i = 0; i < known_raw.count; ++i)
      if (SameKey(known_raw.values[i].key, value.key))
        return known_raw.values[i].vocabulary == value.vocabulary && known_raw.values[i].value == value.value;
    return false;
  };
  if (known_raw.valid && std::all_of(values.begin(), values.end(), same_raw)) return false;
  // A new state only when a text differs (two values may have one text).
  const auto same = [&](const StateValue& value) {
    if (connection.state == nullptr) return false;
    const auto& known = connection.state->values;
    auto it = std::find_if(known.begin(), known.end(), [&](const auto& v) { return v.first == value.key; });
    return it != known.end() && it->second == TextOf(value);
  };
  const bool changed = !std::all_of(values.begin(), values.end(), same);
  if (changed) {
    auto next = std::make_shared<SessionState>(connection.state ? *connection.state : SessionState{});
    for (const StateValue& value : values) {
      const std::string_view key = value.key;
      auto it = std::find_if(next->values.begin(), next->values.end(), [key](const auto& v) { return v.first == key; });
      if (it != next->values.end())
        it->second = TextOf(value);
      else
        next->values.emplace_back(key, TextOf(value));
    }
    connection.state = std::move(next);
  }
  // The state's text of each key is now that of its last value here.
  for (const StateValue& value : values) {
    std::uint8_t i = 0;
    while (i < known_raw.count && !SameKey(known_raw.values[i].key, value.key)) ++i;
    if (i == known_raw.count) {
      if (known_raw.count == known_raw.values.size()) {
        known_raw.valid = false;  // more keys than kept: compared by text from now on
        continue;
      }
      ++known_raw.count;
    }
    known_raw.values[i] = value;
  }
  return changed;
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
  std::shared_ptr<const SessionState> state;  // Kind::State
  std::uint64_t stream = 0;                  // Kind::State
  bool waiting = false;      // a command whose fate is not known yet, or not for good
  bool provisional = false;  // left behind by a guess that may still be corrected
  bool withdrawn = false;    // a report a correction took back: not passed on
  std::uint64_t serial = 0;  // the command's or answer's number (0: none)
  std::size_t size = 0;      // what it counts against the bound
};

// One piece of output as it comes, pointing at the caller's data.
struct Conversation::Out {
  Held::Kind kind;
  const MessageContext& context;
  const TcpSegment* segment = nullptr;
  std::span<const std::uint8_t> message{};
  const StreamEvent* event = nullptr;
  const ConnectionEvent* connection = nullptr;
  std::span<const std::uint64_t> frames{};  // Connection: the commands its end left unanswered
  const Exchange* exchange = nullptr;
  const UnansweredCommand* unanswered = nullptr;
  const std::shared_ptr<const SessionState>* state = nullptr;
  std::uint64_t stream = 0;
  bool waiting = false;      // kept back whatever comes before it
  bool provisional = false;
  std::uint64_t serial = 0;
};

Conversation::Conversation(const Registry& registry, MessageSink& next, ConversationListener* listener,
                           ConversationOptions options)
    : registry_(registry), next_(next), listener_(listener), options_(options),
      evidence_slots_(std::max<std::size_t>(options.evidence_frames, 1)) {
  // A pass that records fates tells how far they are final, which needs the
  // oldest command still waiting at every step, not only once the bound
  // across connections is reached.
  oldest_kept_ = options_.record != nullptr;
}

// Defined here because destroying a unique_ptr to Held needs the complete type, which only this
// file has.
Conversation::~Conversation() = default;

Conversation::Connection& Conversation::ConnectionOf(const MessageContext& context) {
  auto [it, added] = connections_.try_emplace(context.stream);
  Connection& connection = it->second;
  if (added) {
    connection.index = context.stream;
    connection.client = context.to_server ? context.flow : Reversed(context.flow);
    // Guesses stay open for correction where the output may wait for them:
    // from a file, or where it waits for the commands' fates anyway.
    connection.pairing = ConnectionPairing(options_.hold || !options_.release_overdue);
    if (connections_.size() > options_.max_connections) ForgetLeastRecent(context);
  }
  Connection& found = connections_.find(context.stream)->second;
  found.last_active = ++activity_;
  return found;
}

std::vector<std::uint64_t> Conversation::Forget(const MessageContext& context, std::uint64_t stream) {
  std::vector<std::uint64_t> frames;
  auto it = connections_.find(stream);
  if (it == connections_.end()) return frames;
  Connection& connection = it->second;
  Settle(connection.pairing.SettleAll());
  for (const WaitingCommand& waiting : connection.pairing.TakeAll()) {
    frames.push_back(waiting.frame);
    Report(context, connection, waiting, Unanswered::ConnectionEnded);
  }
  waiting_ -= frames.size();
  guessing_.erase(stream);
  connections_.erase(it);
  return frames;
}

void Conversation::ForgetLeastRecent(const MessageContext& context) {
  // An eighth of the table at a time, so that each new connection costs a
  // constant share of the search.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_activity;  // last active, stream
  by_activity.reserve(connections_.size());
  for (const auto& [stream, connection] : connections_)
    if (stream != context.stream) by_activity.emplace_back(connection.last_active, stream);
  const std::size_t forget = std::max<std::size_t>(1, connections_.size() / 8);
  if (by_activity.size() <= forget) return;
  std::nth_element(by_activity.begin(), by_activity.begin() + static_cast<std::ptrdiff_t>(forget), by_activity.end());
  std::sort(by_activity.begin(), by_activity.begin() + static_cast<std::ptrdiff_t>(forget));
  for (std::size_t i = 0; i < forget; ++i) Forget(context, by_activity[i].second);
}

void Conversation::OnConnection(const MessageContext& context, const ConnectionEvent& event) {
  now_ = std::max(now_, Microseconds(context.time));
  std::vector<std::uint64_t> ended;
  if (event.kind == ConnectionEvent::Kind::Open) {
    // The ports of an earlier connection, reused: what waited there ended
    // with it, and the new one starts with nothing known.
    if (event.replaced) Forget(context, *event.replaced);
  } else if (event.kind == ConnectionEvent::Kind::Reset ||
             (event.kind == ConnectionEvent::Kind::Close && !event.by_client)) {
    // After a reset nothing more comes; after the server's FIN no answer
    // can, and no result: nothing of the connection is needed any more. A
    // client's FIN leaves the server free to answer what it got.
    ended = Forget(context, context.stream);
  }
  Out out{Held::Kind::Connection, context};
  out.connection = &event;
  out.frames = ended;
  Offer(out);
  Release(false);
}

const Conversation::Evidence* Conversation::Find(std::uint64_t frame) const {
  const std::size_t slot = frame % evidence_slots_;
  if (slot >= evidence_.size()) return nullptr;
  const Evidence& e = evidence_[slot];
  return e.frame == frame && frame != 0 ? &e : nullptr;
}

void Conversation::OnSegment(const MessageContext& context, const TcpSegment& segment) {
  now_ = std::max(now_, Microseconds(context.time));
  const std::size_t slot = context.frame_number % evidence_slots_;
  if (slot >= evidence_.size())
    evidence_.resize(std::min(evidence_slots_, std::max(slot + 1, evidence_.size() * 2)));
  evidence_[slot] = Evidence{context.frame_number, segment.sequence + static_cast<std::uint32_t>(segment.payload_length),
               segment.acknowledgement, (segment.flags & kTcpAck) != 0};
  if (!Holding()) {
    if (!options_.output_unused) next_.OnSegment(context, segment);
    return;
  }
  Out out{Held::Kind::Segment, context};
  out.segment = &segment;
  Offer(out);
  Release(false);
}

void Conversation::Waits(const Connection& connection, const WaitingCommand& command) {
  ++waiting_;
  if (options_.answer_timeout > 0)
    overdue_.Push(Deadline{command.time + options_.answer_timeout, command.serial, connection.index});
  if (oldest_kept_) oldest_.Push(Deadline{static_cast<std::int64_t>(command.serial), command.serial, connection.index});
}

void Conversation::OnMessage(const MessageContext& context, std::span<const std::uint8_t> message) {
  const std::int64_t time = Microseconds(context.time);
  now_ = std::max(now_, time);
  Exchange exchange;
  std::optional<WaitingCommand> command;
  std::uint64_t answer_serial = 0;
  bool state_changed = false;  // by this answer: reported after it
  Connection* connection = nullptr;
  exchange.stream = context.stream;
  if (message.size() >= Framing::kHeadBytes) {
    const Reader reader(message);
    // The registry's own shape of a listed message; a copy only for one it
    // does not list.
    const MessageShape* listed = registry_.Find(reader, context.to_server);
    if (listed == nullptr) unlisted_ = registry_.Shape(reader, context.to_server);
    const MessageShape& shape = listed != nullptr ? *listed : unlisted_;
    exchange.role = shape.role;
    exchange.command_id = shape.command_id;
    // Only listed commands are paired: an unlisted id says nothing of what
    // the server does with it.
    if (shape.listed && shape.data_type == 0 && shape.role == Role::Command) {
      connection = &ConnectionOf(context);
      WaitingCommand waiting{shape.command_id, context.frame_number, time, 0, false};
      waiting.serial = ++serial_;
      if (!context.frames.empty())
        if (const Evidence* e = Find(context.frames.back())) {
          waiting.end_sequence = e->end_sequence;
          waiting.has_sequence = true;
        }
      command = waiting;
      if (options_.fates != nullptr) {
        // Known from the first pass over the file.
        if (const auto fate = options_.fates->Take(waiting.serial, options_.interrupted)) {
          exchange.unanswered = fate->latency_us == Fates::kUnanswered;
          exchange.response_frame = fate->response_frame;
          exchange.response_latency_us = exchange.unanswered ? 0 : fate->latency_us;
        } else if (!options_.fates->complete()) {
          ++fates_unwritten_;  // the first pass was stopped before it knew
        }
      }
      if (shape.command->session_state) {
        // A Set command's values count once the server has said AllOK.
        StateOf(shape, reader, state_values_);
        if (!state_values_.empty()) connection->pending_state[waiting.serial] = state_values_;
      }
      if (auto given_up = connection->pairing.OnCommand(waiting)) {
        --waiting_;
        ++given_up_;
        Report(context, *connection, *given_up, Unanswered::Bound);
      }
      Waits(*connection, waiting);
    } else if (shape.listed && shape.data_type == 0 && shape.role == Role::Answer) {
      connection = &ConnectionOf(context);
      std::optional<std::uint32_t> ack;
      if (!context.frames.empty())
        if (const Evidence* e = Find(context.frames.front()); e != nullptr && e->has_ack) ack = e->ack;
      answer_serial = kAnswerSerials | ++answers_;
      const std::size_t before = connection->pairing.size();
      const Pairing pairing =
          connection->pairing.OnAnswer(shape.command_id, AnswerSeen{answer_serial, context.frame_number, time}, ack);
      waiting_ = waiting_ + connection->pairing.size() - before;
      // Commands a correction put back to waiting wait the timeout from when they were sent.
      for (const WaitingCommand& again : pairing.waiting_again) {
        Waits(*connection, again);
        --waiting_;  // already counted among the connection's
      }
      Answer(context, *connection, pairing);
      if (connection->pairing.guessing())
        guessing_.insert(context.stream);
      else
        guessing_.erase(context.stream);
      // A Get answer reports the state, when the server says AllOK.
      const bool all_ok = shape.status != nullptr && reader.Has(shape.status->offset, 4) &&
                          IsAllOK(reader.I32(shape.status->offset));
      if (shape.command->session_state && all_ok) {
        StateOf(shape, reader, state_values_);
        state_changed = Apply(*connection, state_values_) || state_changed;
      }
      if (pairing.command) {
        exchange.paired = true;
        exchange.request_frame = pairing.command->frame;
        exchange.latency_us = time - pairing.command->time;
        exchange.guessed = pairing.guessed;
        if (auto pending = connection->pending_state.find(pairing.command->serial);
            pending != connection->pending_state.end()) {
          if (all_ok) state_changed = Apply(*connection, pending->second) || state_changed;
          connection->pending_state.erase(pending);
        }
        Resolve(pairing.command->serial, context.frame_number, exchange.latency_us, false);
      }
    } else if (shape.role == Role::Result && !options_.output_unused) {
      if (auto it = connections_.find(context.stream); it != connections_.end()) exchange.state = it->second.state;
    }
  }
  if (!Holding() && !(command && options_.hold)) {
    // Nothing kept back: on at once (what Offer does, without building its piece).
    if (!options_.output_unused) {
      MessageContext passed = context;
      passed.exchange = &exchange;
      next_.OnMessage(passed, message);
    }
  } else {
    Out out{Held::Kind::Message, context};
    out.message = message;
    out.exchange = &exchange;
    out.waiting = command && options_.hold;
    out.serial = command ? command->serial : answer_serial;
    Offer(out);
  }
  if (state_changed && listener_ != nullptr) {
    Out state{Held::Kind::State, context};
    state.state = &connection->state;
    state.stream = connection->index;
    Offer(state);
  }
  KeepBound(context);
  Expire(context);
  Release(false);
}

void Conversation::Answer(const MessageContext& context, Connection& connection, const Pairing& pairing) {
  if (pairing.guessed) ++guessed_;
  Settle(pairing.settled);
  for (const WaitingCommand& left : pairing.left_behind) {
    connection.pending_state.erase(left.serial);
    Report(context, connection, left, Unanswered::LeftBehind, pairing.provisional);
    if (pairing.provisional && options_.answer_timeout > 0)
      provisional_.Push(Deadline{now_ + options_.answer_timeout, left.serial, connection.index});
  }
  if (options_.record != nullptr && pairing.provisional && !pairing.left_behind.empty()) {
    const std::uint64_t oldest = pairing.left_behind.front().serial;
    open_guesses_.Push(Deadline{static_cast<std::int64_t>(oldest), oldest, connection.index});
  }
  // A correction: what the output kept back is written again with the pairs
  // in order.
  for (const Repair& repair : pairing.repaired) {
    if (auto it = held_messages_.find(repair.answer.serial); it != held_messages_.end()) {
      Exchange& answer = it->second->exchange;
      if (answer.guessed && guessed_ > 0) --guessed_;
      answer.guessed = false;
      answer.paired = true;
      answer.request_frame = repair.command.frame;
      answer.latency_us = repair.answer.time - repair.command.time;
    }
    Resolve(repair.command.serial, repair.answer.frame, repair.answer.time - repair.command.time, false);
  }
  for (const WaitingCommand& again : pairing.waiting_again) {
    Withdraw(again.serial);
    if (options_.record != nullptr) options_.record->Forget(again.serial);
    auto it = held_messages_.find(again.serial);
    if (it == held_messages_.end()) continue;
    Held& held = *it->second;
    held.exchange.response_frame = 0;
    held.exchange.response_latency_us = 0;
    held.exchange.unanswered = false;
    held.provisional = false;
    if (!held.waiting) ++unresolved_;
    held.waiting = true;
  }
}

void Conversation::OnEvent(const MessageContext& context, const StreamEvent& event) {
  Out out{Held::Kind::Event, context};
  out.event = &event;
  Offer(out);
  Release(false);
}

void Conversation::Report(const MessageContext& context, Connection& connection, const WaitingCommand& command,
                          Unanswered why, bool provisional) {
  UnansweredCommand report{why, command.command_id, command.frame, command.time, connection.client, connection.index};
  if (why != Unanswered::Overdue) Resolve(command.serial, 0, 0, true);
  if (provisional)
    if (auto it = held_messages_.find(command.serial); it != held_messages_.end()) {
      // Kept back until the guess is final or corrected.
      if (!it->second->waiting) ++unresolved_;
      it->second->waiting = true;
      it->second->provisional = true;
    }
  if (listener_ == nullptr) return;
  Out out{Held::Kind::Unanswered, context};
  out.unanswered = &report;
  // A provisional report waits, and what comes after it, until its guess
  // is final (then it is passed on) or corrected (then it is taken back).
  out.provisional = provisional;
  out.waiting = provisional;
  out.serial = command.serial;
  Offer(out);
}

void Conversation::Resolve(std::uint64_t serial, std::uint64_t response_frame, std::int64_t latency, bool unanswered) {
  if (options_.record != nullptr)
    options_.record->Record(serial, Fates::Fate{response_frame, unanswered ? Fates::kUnanswered : latency});
  // Answered after all: a report that said otherwise is taken back.
  if (!unanswered) Withdraw(serial);
  auto it = held_messages_.find(serial);
  if (it == held_messages_.end()) return;
  Held& held = *it->second;
  held.exchange.response_frame = response_frame;
  held.exchange.response_latency_us = latency;
  held.exchange.unanswered = unanswered;
  held.provisional = false;
  Unblock(held);
}

void Conversation::Unblock(Held& held) {
  if (!held.waiting) return;
  held.waiting = false;
  --unresolved_;
}

void Conversation::Withdraw(std::uint64_t serial) {
  auto report = held_reports_.find(serial);
  if (report == held_reports_.end()) return;
  report->second->withdrawn = true;
  Unblock(*report->second);
  held_reports_.erase(report);
}

void Conversation::Settle(const std::vector<WaitingCommand>& left) {
  for (const WaitingCommand& command : left) {
    if (auto report = held_reports_.find(command.serial); report != held_reports_.end()) {
      Unblock(*report->second);
      held_reports_.erase(report);
    }
    auto it = held_messages_.find(command.serial);
    if (it == held_messages_.end() || !it->second->provisional) continue;
    it->second->provisional = false;
    Unblock(*it->second);
  }
}

void Conversation::KeepBound(const MessageContext& context) {
  if (waiting_ == 0) {
    // Nothing waits: every entry of the orders of waiting commands is of a
    // command no longer waiting (a client that waits for each answer keeps
    // them this small, with nothing to look up again).
    overdue_.Clear();
    oldest_.Clear();
    return;
  }
  if (waiting_ > options_.max_waiting && !oldest_kept_) {
    // The bound across connections is reached for the first time: from now
    // on the waiting commands are kept in the order sent, beginning with
    // every one waiting now.
    oldest_kept_ = true;
    for (const auto& [stream, connection] : connections_)
      connection.pairing.ForEachWaiting([&](const WaitingCommand& command) {
        oldest_.Push(Deadline{static_cast<std::int64_t>(command.serial), command.serial, stream});
      });
  }
  while (waiting_ > options_.max_waiting && !oldest_.Empty()) {
    const Deadline d = oldest_.Top();
    oldest_.Pop();
    auto it = connections_.find(d.stream);
    if (it == connections_.end() || it->second.pairing.Find(d.serial) == nullptr) continue;
    if (auto given_up = it->second.pairing.GiveUpOldest()) {
      --waiting_;
      ++given_up_;
      Report(context, it->second, *given_up, Unanswered::Bound);
    }
  }
  // Entries of one connection tend to come together: its look-up is kept.
  std::uint64_t last_stream = 0;
  Connection* last = nullptr;
  const auto live = [&](const Deadline& d) {
    if (last == nullptr || last_stream != d.stream) {
      auto it = connections_.find(d.stream);
      if (it == connections_.end()) return false;
      last_stream = d.stream;
      last = &it->second;
    }
    return last->pairing.Find(d.serial) != nullptr;
  };
  oldest_.Compact(waiting_, live);
  overdue_.Compact(waiting_, live);
}

std::uint64_t Conversation::FinalBelow() {
  // Commands not yet sent are numbered from serial_ + 1 on.
  std::uint64_t below = serial_ + 1;
  // The oldest command still waiting. A guess's commands are all at least
  // as new as the oldest it left behind (the newer answered ones came after
  // it in the order of their id).
  const auto oldest_live = [this](DeadlineQueue& queue, auto open) {
    while (!queue.Empty()) {
      const Deadline d = queue.Top();
      auto it = connections_.find(d.stream);
      if (it != connections_.end() && open(it->second.pairing, d.serial)) return d.serial;
      queue.Pop();
    }
    return UINT64_MAX;
  };
  below = std::min(below, oldest_live(oldest_, [](ConnectionPairing& pairing, std::uint64_t serial) {
                     return pairing.Find(serial) != nullptr;
                   }));
  below = std::min(below, oldest_live(open_guesses_, [](const ConnectionPairing& pairing, std::uint64_t serial) {
                     return pairing.LeftBehindByOpenGuess(serial);
                   }));
  open_guesses_.Compact(held_reports_.size(), [this](const Deadline& d) {
    auto it = connections_.find(d.stream);
    return it != connections_.end() && it->second.pairing.LeftBehindByOpenGuess(d.serial);
  });
  return below;
}

std::optional<std::int64_t> Conversation::NextDeadline() const {
  std::optional<std::int64_t> next;
  if (!overdue_.Empty()) next = overdue_.Top().at;
  if (!provisional_.Empty() && (!next || provisional_.Top().at < *next)) next = provisional_.Top().at;
  return next;
}

void Conversation::Expire(const MessageContext& context) {
  if (options_.answer_timeout <= 0) return;
  // A command sent more than the answer timeout ago.
  while (!overdue_.Empty() && overdue_.Top().at < now_) {
    const Deadline d = overdue_.Top();
    overdue_.Pop();
    auto it = connections_.find(d.stream);
    if (it == connections_.end()) continue;
    WaitingCommand* waiting = it->second.pairing.Find(d.serial);
    if (waiting == nullptr || waiting->overdue) continue;
    waiting->overdue = true;
    const WaitingCommand overdue = *waiting;
    // Waited the timeout. Live, the output kept back for it goes on with
    // the command marked unanswered; a late answer still pairs with it.
    if (options_.release_overdue) Resolve(overdue.serial, 0, 0, true);
    Report(context, it->second, overdue, Unanswered::Overdue);
  }
  // A guess that no answer has corrected within the timeout is final.
  while (!provisional_.Empty() && provisional_.Top().at < now_) {
    const Deadline d = provisional_.Top();
    provisional_.Pop();
    if (auto it = connections_.find(d.stream); it != connections_.end()) Settle(it->second.pairing.Settle(d.serial));
  }
}

void Conversation::SettleGuesses() {
  for (std::uint64_t stream : guessing_)
    if (auto it = connections_.find(stream); it != connections_.end()) Settle(it->second.pairing.SettleAll());
  guessing_.clear();
  Release(false);
}

void Conversation::Tick(const MessageContext& context) {
  now_ = std::max(now_, Microseconds(context.time));
  Expire(context);
  Release(false);
}

void Conversation::Offer(const Out& out) {
  if (!Holding() && !out.waiting) {
    if (!options_.output_unused) Pass(out);
    return;
  }
  auto held = std::make_unique<Held>();
  held->kind = out.kind;
  held->context = out.context;
  held->context.exchange = nullptr;
  held->waiting = out.waiting;
  held->serial = out.serial;
  switch (out.kind) {
    case Held::Kind::Segment:
      held->bytes.assign(out.segment->payload.begin(), out.segment->payload.end());
      held->segment = *out.segment;
      held->segment.payload = held->bytes;
      break;
    case Held::Kind::Message:
      held->frames.assign(out.context.frames.begin(), out.context.frames.end());
      held->bytes.assign(out.message.begin(), out.message.end());
      held->exchange = *out.exchange;
      // Answers, for a correction to reach them; commands where their line
      // waits for its fate (elsewhere a command's line never carries it,
      // however long it happened to be kept back).
      if (out.serial != 0 && (out.exchange->role == Role::Answer || options_.hold))
        held_messages_[out.serial] = held.get();
      break;
    case Held::Kind::Event: held->event = *out.event; break;
    case Held::Kind::Connection:
      held->connection = *out.connection;
      held->frames.assign(out.frames.begin(), out.frames.end());
      break;
    case Held::Kind::Unanswered:
      held->unanswered = *out.unanswered;
      if (out.provisional) held_reports_[out.serial] = held.get();
      break;
    case Held::Kind::State:
      held->state = *out.state;
      held->stream = out.stream;
      break;
  }
  if (held->waiting) ++unresolved_;
  held->size = held->bytes.size() + held->frames.size() * sizeof(std::uint64_t) + sizeof(Held);
  held_bytes_ += held->size;
  held_.push_back(std::move(held));
}

void Conversation::Pass(const Out& out) {
  switch (out.kind) {
    case Held::Kind::Segment: next_.OnSegment(out.context, *out.segment); break;
    case Held::Kind::Message: {
      MessageContext context = out.context;
      context.exchange = out.exchange;
      next_.OnMessage(context, out.message);
      break;
    }
    case Held::Kind::Event: next_.OnEvent(out.context, *out.event); break;
    case Held::Kind::Connection: {
      ConnectionEvent event = *out.connection;
      event.waiting = out.frames;
      next_.OnConnection(out.context, event);
      break;
    }
    case Held::Kind::Unanswered:
      if (listener_ != nullptr) listener_->OnUnanswered(out.context, *out.unanswered);
      break;
    case Held::Kind::State:
      if (listener_ != nullptr) listener_->OnSessionState(out.context, out.stream, **out.state);
      break;
  }
}

void Conversation::Release(bool all) {
  while (!held_.empty()) {
    Held& front = *held_.front();
    const bool over = held_bytes_ > options_.max_held_bytes || held_.size() > options_.max_held_items;
    if (front.waiting && !all && !over) break;
    if (front.provisional || (front.kind == Held::Kind::Unanswered && front.waiting)) {
      // Its guess can no longer be corrected on the output: final.
      if (auto it = connections_.find(front.context.stream); it != connections_.end())
        Settle(it->second.pairing.Settle(front.serial));
      else
        Settle({WaitingCommand{.serial = front.serial}});
    }
    if (front.waiting) {
      // Cut loose: its fate is not known yet and will not be on its line.
      if (front.kind == Held::Kind::Message) ++fates_unwritten_;
      Unblock(front);
    }
    if (front.kind == Held::Kind::Message && front.serial != 0) held_messages_.erase(front.serial);
    if (front.kind == Held::Kind::Unanswered) {
      if (auto it = held_reports_.find(front.serial); it != held_reports_.end() && it->second == &front)
        held_reports_.erase(it);
    }
    if (!front.withdrawn) {
      Out out{front.kind, front.context};
      out.segment = &front.segment;
      out.message = front.bytes;
      out.event = &front.event;
      out.connection = &front.connection;
      out.frames = front.frames;
      out.exchange = &front.exchange;
      out.unanswered = &front.unanswered;
      out.state = &front.state;
      out.stream = front.stream;
      if (front.kind == Held::Kind::Message) front.context.frames = front.frames;
      Pass(out);
    }
    held_bytes_ -= std::min(held_bytes_, front.size);
    held_.pop_front();
  }
}

void Conversation::Finish(const MessageContext& end) {
  // The end of the capture is as late as its last frame.
  MessageContext context = end;
  if (context.time.seconds == 0 && context.time.microseconds == 0)
    context.time = FrameHeader{now_ / 1'000'000, static_cast<std::int32_t>(now_ % 1'000'000)};
  std::vector<std::uint64_t> streams;
  streams.reserve(connections_.size());
  for (const auto& [stream, connection] : connections_) streams.push_back(stream);
  std::sort(streams.begin(), streams.end());
  for (std::uint64_t stream : streams) {
    Connection& connection = connections_.at(stream);
    Settle(connection.pairing.SettleAll());
    for (const WaitingCommand& waiting : connection.pairing.TakeAll())
      Report(context, connection, waiting, Unanswered::CaptureEnded);
  }
  waiting_ = 0;
  Release(true);
}

}  // namespace kesto
