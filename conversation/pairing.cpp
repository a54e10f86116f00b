#include "conversation/pairing.h"

#include <algorithm>

namespace kesto {
namespace {

// Sequence numbers compare modulo 2^32.
bool AtOrBefore(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }

}  // namespace

std::optional<WaitingCommand> ConnectionPairing::OnCommand(const WaitingCommand& command) {
  std::optional<WaitingCommand> given_up;
  if (waiting_.size() >= kMaxWaiting) {
    given_up = waiting_.front();
    waiting_.pop_front();
  }
  waiting_.push_back(command);
  return given_up;
}

Pairing ConnectionPairing::OnAnswer(std::int32_t command_id, std::int64_t time, std::optional<std::uint32_t> ack) {
  Pairing pairing;
  // The candidates: waiting commands of this id that the server had
  // received when it sent the answer, oldest first.
  std::vector<std::size_t> candidates;
  std::vector<std::size_t> same_id;
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    const WaitingCommand& c = waiting_[i];
    if (c.command_id != command_id || c.time > time) continue;
    same_id.push_back(i);
    if (!ack || !c.has_sequence || AtOrBefore(c.end_sequence, *ack)) candidates.push_back(i);
  }
  if (same_id.empty()) return pairing;  // an answer without a command
  if (candidates.empty()) {
    // The acknowledgement rules out every command of the id (a capture that
    // saw the answer's segment before the command's, or sequence numbers
    // that cannot be trusted): the oldest is the best guess.
    candidates.push_back(same_id.front());
    pairing.guessed = true;
  }
  std::size_t chosen = candidates.front();
  if (candidates.size() > 1) {
    pairing.guessed = true;
    // In order, unless the answer came sooner after the newest candidate
    // than that command came after the one before it: then the client did
    // not wait for the older ones' answers, which never came.
    const WaitingCommand& newest = waiting_[candidates.back()];
    const WaitingCommand& before = waiting_[candidates[candidates.size() - 2]];
    if (time - newest.time < newest.time - before.time) chosen = candidates.back();
  }
  // Every older command of the id is left behind.
  for (std::size_t i : same_id)
    if (i < chosen) pairing.left_behind.push_back(waiting_[i]);
  pairing.command = waiting_[chosen];
  std::deque<WaitingCommand> kept;
  for (std::size_t i = 0; i < waiting_.size(); ++i)
    if (i > chosen || waiting_[i].command_id != command_id) kept.push_back(waiting_[i]);
  waiting_ = std::move(kept);
  return pairing;
}

std::vector<WaitingCommand> ConnectionPairing::NewlyOverdue(std::int64_t deadline) {
  std::vector<WaitingCommand> overdue;
  for (WaitingCommand& c : waiting_) {
    if (c.time >= deadline) break;  // sent in order: the rest are younger
    if (c.overdue) continue;
    c.overdue = true;
    overdue.push_back(c);
  }
  return overdue;
}

std::vector<WaitingCommand> ConnectionPairing::TakeAll() {
  std::vector<WaitingCommand> all(waiting_.begin(), waiting_.end());
  waiting_.clear();
  return all;
}

}  // namespace kesto
