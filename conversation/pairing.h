#pragma once
// Which answer belongs to which command. The tracker server answers every
// command on the connection it came in, with the command's id, in the order
// the commands came; answers are not numbered, so an answer is paired with a
// waiting command of its id, using what the capture shows:
//  - order: commands of one id are answered in the order they were sent, so
//    an answer belongs to the oldest command of its id still waiting;
//  - the acknowledgement number the server's answer carries is a
//    constraint: an answer cannot belong to a command whose bytes the server
//    had not yet acknowledged when it sent the answer, and an answer whose
//    acknowledgement covers none of the waiting commands answers none;
//  - time decides only where order and acknowledgements leave several
//    candidates: when the answer follows the newest candidate sooner than
//    that command followed the one before it, the client sent it without
//    the older ones' answers, which never came: the older ones were left
//    behind. That is a guess; a later answer of the id that finds no
//    candidate shows it was wrong, and (while the guess is kept open) the
//    answers since it are paired again in plain order.
// A command left behind is unanswered, and only it; so is a command still
// waiting when the connection ends or the capture does, or one given up to
// a bound (the answer that comes for it later is known as such and pairs
// with nothing else).
#include <cstdint>
#include <optional>
#include <vector>

#include "conversation/inline_vector.h"

namespace kesto {

// A command waiting for its answer, as the pairing keeps it.
struct WaitingCommand {
  std::int32_t command_id = 0;
  std::uint64_t frame = 0;       // the frame that completed the command
  std::int64_t time = 0;         // its capture time, microseconds
  std::uint32_t end_sequence = 0;  // the TCP sequence number just past its bytes
  bool has_sequence = false;
  bool overdue = false;          // already reported as waiting past the answer timeout
  std::uint64_t serial = 0;      // numbers the commands, in the order sent
};

// An answer, as far as the pairing remembers it.
struct AnswerSeen {
  std::uint64_t serial = 0;  // numbers the answers (the caller's)
  std::uint64_t frame = 0;
  std::int64_t time = 0;
};

// An earlier answer now paired with another command.
struct Repair {
  AnswerSeen answer;
  WaitingCommand command;
};

// What became of one answer.
struct Pairing {
  std::optional<WaitingCommand> command;  // the command it answers; none: an answer without a command
  bool guessed = false;                   // the time rule left older commands behind
  bool answers_given_up = false;          // it answers a command given up to the bound
  // Older commands of its id that now count as unanswered. With guesses
  // kept open (`provisional`), they may still be answered.
  std::vector<WaitingCommand> left_behind;
  bool provisional = false;
  // A correction of an earlier guess: the answers since it, the guessing
  // one first, paired again in order with the commands it left behind and
  // those the answers had (`repaired`); this answer takes the next one;
  // the commands left over wait again (`waiting_again`).
  std::vector<Repair> repaired;
  std::vector<WaitingCommand> waiting_again;
  // Guesses made final by this answer: the commands they left behind stay unanswered.
  std::vector<WaitingCommand> settled;
};

// The commands of one connection waiting for their answers.
class ConnectionPairing {
 public:
  // The most commands kept waiting on one connection; past it the oldest
  // is given up as unanswered (a client that never reads its answers must
  // not grow the table without end).
  static constexpr std::size_t kMaxWaiting = 16384;
  // How many later answers of its id a guess stays open for correction.
  static constexpr std::size_t kMaxGuessChain = 64;

  // With `keep_guesses`, a guess stays open until a later answer corrects
  // it, Settle makes it final, or kMaxGuessChain answers have followed it;
  // without, every pairing is final at once.
  explicit ConnectionPairing(bool keep_guesses = false) : keep_guesses_(keep_guesses) {}

  // A command was sent. Returns a command given up to keep the bound, if any.
  std::optional<WaitingCommand> OnCommand(const WaitingCommand& command);
  // An answer of `command_id` came; `ack` is the acknowledgement number of
  // the server's segment that carried its first byte.
  Pairing OnAnswer(std::int32_t command_id, const AnswerSeen& answer, std::optional<std::uint32_t> ack);
  // Gives up the oldest waiting command (a bound across connections).
  std::optional<WaitingCommand> GiveUpOldest();
  // The waiting command of `serial`, if it still waits.
  WaitingCommand* Find(std::uint64_t serial);
  // Makes final the open guess that left `serial` behind: the commands it
  // left behind (none: no open guess did).
  std::vector<WaitingCommand> Settle(std::uint64_t serial);
  // Makes every open guess final: the commands they left behind.
  std::vector<WaitingCommand> SettleAll();
  // Whether an open guess left `serial` behind (its pairing may still change).
  bool LeftBehindByOpenGuess(std::uint64_t serial) const;
  // Commands sent before `deadline` (capture time, microseconds) not yet
  // reported as overdue: marked and returned, oldest first. They still wait:
  // a late answer pairs with them.
  std::vector<WaitingCommand> NewlyOverdue(std::int64_t deadline);
  // The connection ended: every command still waiting, oldest first.
  std::vector<WaitingCommand> TakeAll();

  // Calls `visit` with every waiting command (in no particular order).
  template <typename Visit>
  void ForEachWaiting(Visit visit) const {
    EachQueue([&](const Queue& q) {
      for (const WaitingCommand& c : q) visit(c);
    });
  }
  // Commands waiting.
  std::size_t size() const { return size_; }
  bool guessing() const { return !guesses_.empty(); }
  bool empty() const { return size_ == 0 && guesses_.empty() && owed_.empty(); }

 private:
  struct Guess {
    std::int32_t command_id = 0;
    std::vector<WaitingCommand> left;  // the commands it left behind, oldest first
    std::vector<Repair> chain;         // the guessing answer and the later answers of the id, with their commands
  };
  // The commands of one id waiting, in the order sent (ascending serial),
  // read from `head`; the space is used again once the queue empties, and a
  // command or two fit inside, so that a connection asking and being
  // answered allocates nothing.
  struct Queue {
    std::int32_t command_id = 0;
    std::size_t head = 0;
    InlineVector<WaitingCommand, 2> items;

    bool empty() const { return head == items.size(); }
    std::size_t size() const { return items.size() - head; }
    WaitingCommand* begin() { return items.data() + head; }
    WaitingCommand* end() { return items.data() + items.size(); }
    const WaitingCommand* begin() const { return items.data() + head; }
    const WaitingCommand* end() const { return items.data() + items.size(); }
    WaitingCommand& front() { return items[head]; }
    void push_back(const WaitingCommand& command) { items.push_back(command); }
    // Drops the first `n`.
    void pop_front(std::size_t n = 1);
  };
  // Calls `visit` with every queue.
  template <typename Visit>
  void EachQueue(Visit visit) {
    if (first_used_) visit(first_);
    for (Queue& q : queues_) visit(q);
  }
  template <typename Visit>
  void EachQueue(Visit visit) const {
    if (first_used_) visit(first_);
    for (const Queue& q : queues_) visit(q);
  }
  std::vector<Guess>::iterator GuessOf(std::int32_t command_id);
  Queue& QueueOf(std::int32_t command_id);
  void Insert(const WaitingCommand& command);

  // What every answer reads first: the counts, open guesses and owed answers.
  bool keep_guesses_;
  bool first_used_ = false;  // `first_` is the queue of an id
  std::size_t size_ = 0;
  std::vector<Guess> guesses_;          // open guesses, one per id at most
  // Commands given up to the bound, by id: the next answers of the id are theirs.
  std::vector<std::pair<std::int32_t, std::uint32_t>> owed_;
  // The queue of the first id met, inside; those of other ids after it.
  Queue first_;
  std::vector<Queue> queues_;
};

}  // namespace kesto
