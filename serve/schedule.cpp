#include "serve/schedule.h"

#include <cmath>

namespace kesto {

std::int64_t Schedule::After(std::int64_t now, std::int64_t from, std::int64_t to) const {
  if (speed_ <= 0 || to <= from) return now;
  return now + static_cast<std::int64_t>(std::llround(static_cast<double>(to - from) / speed_));
}

void Schedule::Push(Due due) {
  due.order = order_++;
  due_.push(due);
}

void Schedule::Messages(const RecordedConnection& c, std::span<const std::size_t> messages, std::int64_t from,
                        std::int64_t now) {
  for (const std::size_t message : messages) {
    Due due;
    due.connection = &c;
    due.message = message;
    due.at = After(now, from, c.messages[message].time);
    Push(due);
  }
}

void Schedule::Open(const RecordedConnection& script, std::int64_t now) {
  Messages(script, script.opening, script.start_time, now);
  if (script.opening_end != RecordedEnd::None) {
    Due due;
    due.end = script.opening_end;
    due.at = After(now, script.start_time, script.opening_end_time);
    Push(due);
  }
}

void Schedule::Take(const Plan& plan, std::int64_t now, std::vector<std::uint8_t> answer) {
  if (plan.command == nullptr) {
    Due due;
    due.owned = next_owned_++;
    owned_[due.owned] = std::move(answer);
    due.at = now;
    Push(due);
    return;
  }
  const RecordedConnection& c = *plan.connection;
  const RecordedCommand& command = *plan.command;
  const std::int64_t sent = c.messages[command.message].time;
  // A stop first: a command that stops one run and starts another starts it anew.
  for (const std::size_t run : command.stops) {
    RunState& state = runs_[{&c, run}];
    if (state.live) --running_;
    state.live = false;
    state.generation = ++generations_;
  }
  if (command.answer) Messages(c, std::span(&*command.answer, 1), sent, now);
  Messages(c, command.followers, sent, now);
  if (command.starts) {
    const ResultRun& run = c.runs[*command.starts];
    RunState& state = runs_[{&c, *command.starts}];
    if (!state.live) ++running_;
    state.live = true;
    state.generation = ++generations_;
    Due due;
    due.connection = &c;
    due.run = static_cast<std::int64_t>(*command.starts);
    due.generation = state.generation;
    due.base_recorded = sent;
    due.base_now = now;
    due.at = After(now, sent, c.messages[run.results.front()].time);
    Push(due);
  }
  if (plan.ends) {
    Due due;
    due.end = command.end;
    due.at = After(now, sent, command.end_time);
    Push(due);
  }
}

bool Schedule::Next(std::int64_t now, Item& item) {
  while (!due_.empty() && due_.top().at <= now) {
    Due due = due_.top();
    due_.pop();
    item = Item{};
    if (due.end != RecordedEnd::None) {
      item.end = due.end;
      return true;
    }
    if (due.owned >= 0) {
      auto found = owned_.find(due.owned);
      sent_owned_ = std::move(found->second);
      owned_.erase(found);
      item.bytes = sent_owned_;
      return true;
    }
    if (due.run < 0) {
      item.bytes = due.connection->messages[due.message].bytes;
      return true;
    }
    RunState& state = runs_[{due.connection, static_cast<std::size_t>(due.run)}];
    if (state.generation != due.generation) continue;  // stopped, or started anew
    const ResultRun& run = due.connection->runs[static_cast<std::size_t>(due.run)];
    item.bytes = due.connection->messages[run.results[due.next]].bytes;
    item.result = true;
    if (++due.next < run.results.size()) {
      // The next result at its recorded time from the command, not from
      // this one: a late send does not push the rest of the run later.
      due.at = After(due.base_now, due.base_recorded, due.connection->messages[run.results[due.next]].time);
      Push(due);
    } else {
      state.live = false;
      --running_;
    }
    return true;
  }
  return false;
}

}  // namespace kesto
