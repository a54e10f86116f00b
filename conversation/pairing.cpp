#include "conversation/pairing.h"

#include <algorithm>

namespace kesto {
namespace {

// Sequence numbers compare modulo 2^32.
bool AtOrBefore(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }

// Whether the server had received all of `command` when it sent an answer
// acknowledging `ack` (unknown sequence numbers rule nothing out).
bool Received(const WaitingCommand& command, std::optional<std::uint32_t> ack) {
  return !ack || !command.has_sequence || AtOrBefore(command.end_sequence, *ack);
}

bool BySerial(const WaitingCommand& c, std::uint64_t serial) { return c.serial < serial; }

}  // namespace

void ConnectionPairing::Queue::pop_front(std::size_t n) {
  head += n;
  if (head == items.size()) {
    items.clear();
    head = 0;
  } else if (head >= 64 && 2 * head >= items.size()) {
    // A long queue answered from the front: its dropped half goes.
    items.erase_front(head);
    head = 0;
  }
}

ConnectionPairing::Queue& ConnectionPairing::QueueOf(std::int32_t command_id) {
  if (!first_used_) {
    first_used_ = true;
    first_.command_id = command_id;
    return first_;
  }
  if (first_.command_id == command_id) return first_;
  auto it = std::find_if(queues_.begin(), queues_.end(), [&](const Queue& q) { return q.command_id == command_id; });
  if (it != queues_.end()) return *it;
  queues_.push_back(Queue{command_id, 0, {}});
  return queues_.back();
}

void ConnectionPairing::Insert(const WaitingCommand& command) {
  Queue& queue = QueueOf(command.command_id);
  const WaitingCommand* at = std::lower_bound(queue.begin(), queue.end(), command.serial, BySerial);
  queue.items.insert(static_cast<std::size_t>(at - queue.items.data()), command);
  ++size_;
}

std::optional<WaitingCommand> ConnectionPairing::OnCommand(const WaitingCommand& command) {
  std::optional<WaitingCommand> given_up;
  if (size_ >= kMaxWaiting) given_up = GiveUpOldest();
  QueueOf(command.command_id).push_back(command);
  ++size_;
  return given_up;
}

std::optional<WaitingCommand> ConnectionPairing::GiveUpOldest() {
  Queue* queue = nullptr;
  EachQueue([&](Queue& q) {
    if (!q.empty() && (queue == nullptr || q.front().serial < queue->front().serial)) queue = &q;
  });
  if (queue == nullptr) return std::nullopt;
  const WaitingCommand oldest = queue->front();
  queue->pop_front();
  --size_;
  auto owed = std::find_if(owed_.begin(), owed_.end(), [&](const auto& o) { return o.first == oldest.command_id; });
  if (owed == owed_.end())
    owed_.emplace_back(oldest.command_id, 1);
  else
    ++owed->second;
  return oldest;
}

std::vector<ConnectionPairing::Guess>::iterator ConnectionPairing::GuessOf(std::int32_t command_id) {
  return std::find_if(guesses_.begin(), guesses_.end(), [&](const Guess& g) { return g.command_id == command_id; });
}

Pairing ConnectionPairing::OnAnswer(std::int32_t command_id, const AnswerSeen& answer,
                                    std::optional<std::uint32_t> ack) {
  Pairing pairing;
  // The commands given up to the bound came first: the answer is one of theirs.
  if (auto owed = std::find_if(owed_.begin(), owed_.end(), [&](const auto& o) { return o.first == command_id; });
      owed != owed_.end()) {
    if (--owed->second == 0) owed_.erase(owed);
    pairing.answers_given_up = true;
    return pairing;
  }
  // The candidates: waiting commands of this id the server had received
  // when it sent the answer, oldest first. Commands of one id are sent in
  // sequence order, so they are the first ones of the id.
  Queue& queue = QueueOf(command_id);
  const WaitingCommand* after = std::partition_point(queue.begin(), queue.end(), [&](const WaitingCommand& c) {
    return c.time <= answer.time && Received(c, ack);
  });
  const std::size_t candidates = static_cast<std::size_t>(after - queue.begin());
  auto guess = GuessOf(command_id);
  if (candidates == 0) {
    // No command can be this answer's. If an open guess left commands
    // behind, the guess was wrong: the server answered in order after all.
    // The answers since the guess and this one take, in order, the commands
    // it left behind and those the answers were given; the rest wait again.
    if (guess == guesses_.end()) return pairing;  // an answer without a command
    std::vector<WaitingCommand> commands = guess->left;
    for (const Repair& r : guess->chain) commands.push_back(r.command);
    std::sort(commands.begin(), commands.end(),
              [](const WaitingCommand& a, const WaitingCommand& b) { return a.serial < b.serial; });
    const std::size_t answers = guess->chain.size() + 1;
    if (!Received(commands[answers - 1], ack)) return pairing;
    for (std::size_t i = 0; i + 1 < answers; ++i) pairing.repaired.push_back(Repair{guess->chain[i].answer, commands[i]});
    pairing.command = commands[answers - 1];
    pairing.waiting_again.assign(commands.begin() + static_cast<std::ptrdiff_t>(answers), commands.end());
    for (const WaitingCommand& again : pairing.waiting_again) Insert(again);
    guesses_.erase(guess);
    return pairing;
  }
  std::size_t chosen = 0;
  if (candidates > 1) {
    // In order, unless the answer came sooner after the newest candidate
    // than that command came after the one before it: then the client did
    // not wait for the older ones' answers, which never came.
    const WaitingCommand& newest = queue.begin()[candidates - 1];
    const WaitingCommand& before = queue.begin()[candidates - 2];
    if (answer.time - newest.time < newest.time - before.time) {
      chosen = candidates - 1;
      pairing.guessed = true;
    }
  }
  pairing.command = queue.begin()[chosen];
  // Every older candidate is left behind.
  pairing.left_behind.assign(queue.begin(), queue.begin() + chosen);
  // The chosen command and those left behind leave the table.
  queue.pop_front(chosen + 1);
  size_ -= chosen + 1;
  if (pairing.guessed) {
    if (guess != guesses_.end()) {
      pairing.settled = std::move(guess->left);
      guesses_.erase(guess);
    }
    if (keep_guesses_) {
      pairing.provisional = true;
      guesses_.push_back(Guess{command_id, pairing.left_behind, {Repair{answer, *pairing.command}}});
    }
  } else if (guess != guesses_.end()) {
    guess->chain.push_back(Repair{answer, *pairing.command});
    if (guess->chain.size() > kMaxGuessChain) {
      pairing.settled = std::move(guess->left);
      guesses_.erase(guess);
    }
  }
  return pairing;
}

WaitingCommand* ConnectionPairing::Find(std::uint64_t serial) {
  WaitingCommand* found = nullptr;
  EachQueue([&](Queue& q) {
    // Most serials asked for are older than every command still waiting.
    if (found != nullptr || q.empty() || serial < q.front().serial || serial > q.end()[-1].serial) return;
    // Where the commands of the id are numbered one after another (a client
    // busy with one id, a connection alone), the serial tells the place.
    if (const std::uint64_t at = serial - q.front().serial; at < q.size() && q.begin()[at].serial == serial) {
      found = q.begin() + at;
      return;
    }
    WaitingCommand* it = std::lower_bound(q.begin(), q.end(), serial, BySerial);
    if (it != q.end() && it->serial == serial) found = it;
  });
  return found;
}

std::vector<WaitingCommand> ConnectionPairing::Settle(std::uint64_t serial) {
  auto it = std::find_if(guesses_.begin(), guesses_.end(), [&](const Guess& g) {
    return std::any_of(g.left.begin(), g.left.end(), [&](const WaitingCommand& c) { return c.serial == serial; });
  });
  if (it == guesses_.end()) return {};
  std::vector<WaitingCommand> left = std::move(it->left);
  guesses_.erase(it);
  return left;
}

bool ConnectionPairing::LeftBehindByOpenGuess(std::uint64_t serial) const {
  return std::any_of(guesses_.begin(), guesses_.end(), [&](const Guess& g) {
    return std::any_of(g.left.begin(), g.left.end(), [&](const WaitingCommand& c) { return c.serial == serial; });
  });
}

std::vector<WaitingCommand> ConnectionPairing::SettleAll() {
  std::vector<WaitingCommand> left;
  for (Guess& g : guesses_) left.insert(left.end(), g.left.begin(), g.left.end());
  guesses_.clear();
  return left;
}

std::vector<WaitingCommand> ConnectionPairing::NewlyOverdue(std::int64_t deadline) {
  std::vector<WaitingCommand> overdue;
  EachQueue([&](Queue& q) {
    for (WaitingCommand& c : q) {
      if (c.time >= deadline) break;  // sent in order: the rest are younger
      if (c.overdue) continue;
      c.overdue = true;
      overdue.push_back(c);
    }
  });
  std::sort(overdue.begin(), overdue.end(),
            [](const WaitingCommand& a, const WaitingCommand& b) { return a.serial < b.serial; });
  return overdue;
}

std::vector<WaitingCommand> ConnectionPairing::TakeAll() {
  std::vector<WaitingCommand> all;
  all.reserve(size_);
  EachQueue([&](const Queue& q) { all.insert(all.end(), q.begin(), q.end()); });
  std::sort(all.begin(), all.end(), [](const WaitingCommand& a, const WaitingCommand& b) { return a.serial < b.serial; });
  first_used_ = false;
  first_.items.clear();
  first_.head = 0;
  queues_.clear();
  size_ = 0;
  owed_.clear();
  return all;
}

}  // namespace kesto
