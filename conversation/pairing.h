#pragma once
// Which answer belongs to which command. The tracker server answers every
// command on the connection it came in, with the command's id; answers are
// not numbered, so an answer is paired with a waiting command of its id,
// using what the capture shows:
//  - the acknowledgement number the server's answer carries: an answer
//    cannot belong to a command whose bytes the server had not yet
//    acknowledged when it sent the answer;
//  - order: commands of one id that wait together (pipelined) are answered
//    in the order they were sent;
//  - time: when the answer follows the newest candidate sooner than that
//    command followed the one before it, the client sent it without the
//    older one's answer, which never came: the older ones were left behind.
// A command left behind when a later command of its id is answered is
// unanswered, and only it; so is a command still waiting when the
// connection ends or the capture does. A pairing that had to choose among
// several candidates is counted as guessed.
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace kesto {

// A command waiting for its answer, as the pairing keeps it.
struct WaitingCommand {
  std::int32_t command_id = 0;
  std::uint64_t frame = 0;       // the frame that completed the command
  std::int64_t time = 0;         // its capture time, microseconds
  std::uint32_t end_sequence = 0;  // the TCP sequence number just past its bytes
  bool has_sequence = false;
  bool overdue = false;          // already reported as waiting past the answer timeout
  std::uint64_t serial = 0;      // tells apart the commands of one frame
};

// What became of one answer.
struct Pairing {
  std::optional<WaitingCommand> command;  // the command it answers; none: an answer without a command
  bool guessed = false;                   // several commands could have been the one
  std::vector<WaitingCommand> left_behind;  // older commands of its id that now count as unanswered
};

// The commands of one connection waiting for their answers.
class ConnectionPairing {
 public:
  // The most commands kept waiting on one connection; past it the oldest
  // is given up as unanswered (a client that never reads its answers must
  // not grow the table without end).
  static constexpr std::size_t kMaxWaiting = 4096;

  // A command was sent. Returns a command given up to keep the bound, if any.
  std::optional<WaitingCommand> OnCommand(const WaitingCommand& command);
  // An answer of `command_id` came at `time`; `ack` is the acknowledgement
  // number of the server's segment that carried its first byte.
  Pairing OnAnswer(std::int32_t command_id, std::int64_t time, std::optional<std::uint32_t> ack);
  // Commands sent before `deadline` (capture time, microseconds) not yet
  // reported as overdue: marked and returned, oldest first. They still wait:
  // a late answer pairs with them.
  std::vector<WaitingCommand> NewlyOverdue(std::int64_t deadline);
  // The connection ended: every command still waiting, oldest first.
  std::vector<WaitingCommand> TakeAll();

  const std::deque<WaitingCommand>& waiting() const { return waiting_; }

 private:
  std::deque<WaitingCommand> waiting_;  // in the order sent
};

}  // namespace kesto
