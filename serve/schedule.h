#pragma once
// When a client is sent what the recording has for its commands: the answer
// after the recorded latency, the server's own messages at their recorded
// offsets from the command, a started run of results at its recorded pace
// until a command stops it, and the server's end of the connection. All
// times are scaled by the speed (2: twice as fast; 0: at once, in order).
// The clock is the caller's: steady microseconds.
#include <cstdint>
#include <map>
#include <queue>
#include <span>
#include <vector>

#include "serve/matcher.h"

namespace kesto {

class Schedule {
 public:
  explicit Schedule(double speed) : speed_(speed) {}

  // The connection was opened at `now`: what its script sent before any command.
  void Open(const RecordedConnection& script, std::int64_t now);
  // A command taken at `now`, with what it was matched to; `answer` is the
  // answer of a command that was not recorded.
  void Take(const Plan& plan, std::int64_t now, std::vector<std::uint8_t> answer = {});

  struct Item {
    std::span<const std::uint8_t> bytes;  // a message to send (empty: the end)
    RecordedEnd end = RecordedEnd::None;  // the connection ends here
    bool result = false;                  // one of a run of results
  };
  // The next item due by `now`, in time order; false when none is due.
  bool Next(std::int64_t now, Item& item);
  // When the next item is due; -1 when nothing waits.
  std::int64_t NextTime() const { return due_.empty() ? -1 : due_.top().at; }
  std::size_t pending() const { return due_.size(); }
  // Runs of results going on.
  std::size_t running() const { return running_; }

 private:
  struct Due {
    std::int64_t at = 0;
    std::uint64_t order = 0;
    const RecordedConnection* connection = nullptr;
    std::size_t message = 0;         // a message of the connection
    std::int64_t owned = -1;         // or an answer of owned_
    std::int64_t run = -1;           // or the next result of a run
    std::size_t next = 0;            // its place in the run
    std::uint64_t generation = 0;    // the run's start it belongs to
    std::int64_t base_recorded = 0;  // the recorded time and the clock's time the run counts from
    std::int64_t base_now = 0;
    RecordedEnd end = RecordedEnd::None;
    bool operator>(const Due& other) const { return at != other.at ? at > other.at : order > other.order; }
  };
  // `now` plus the recorded time from `from` to `to`, scaled.
  std::int64_t After(std::int64_t now, std::int64_t from, std::int64_t to) const;
  void Push(Due due);
  void Messages(const RecordedConnection& c, std::span<const std::size_t> messages, std::int64_t from,
                std::int64_t now);

  double speed_;
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due_;
  std::uint64_t order_ = 0;
  // The answers of commands not recorded, while they wait.
  std::map<std::int64_t, std::vector<std::uint8_t>> owned_;
  std::int64_t next_owned_ = 0;
  std::vector<std::uint8_t> sent_owned_;  // the last one handed out
  // The current start of each run, by connection and run: a stop or a new
  // start makes the entries of an earlier start stale.
  struct RunState {
    std::uint64_t generation = 0;
    bool live = false;  // its next result waits in due_
  };
  std::map<std::pair<const RecordedConnection*, std::size_t>, RunState> runs_;
  std::uint64_t generations_ = 0;
  std::size_t running_ = 0;
};

}  // namespace kesto
