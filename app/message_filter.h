#pragma once
// The display selection of --only: which decoded messages are shown.
//
// One --only holds terms separated by commas; a message matches it when it
// matches any of its terms. With several --only a message must match each.
// Terms:
//   NAME-PATTERN        the message name, a shell pattern (GetSystem*, *Result)
//   name=PATTERN        the same, spelled out
//   tag=TAG             the header tag: C, A, PC, PA, R, PR or S
//   to-server           commands, travelling to the server
//   from-server         everything the server sends
//   status=PATTERN      a message whose own status or the status of one of its
//                       records matches (status=PrismError); any case
//   status!=PATTERN     one of them does not match (status!=AllOK)
//   type=N              the data type (0 commands and answers, 1 errors, ...)
//   id=N                the command id of a command or an answer
//   latency>MS          an answer that came more than MS milliseconds after its command
//   latency<MS          an answer that came less than MS milliseconds after its command
//   unanswered          a command that never got its answer
//   overdue             an answer later than the answer timeout, and its command
// A name without wildcards must name a message.
// N is decimal or 0x hexadecimal; MS a decimal number, fractions allowed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "conversation/conversation.h"
#include "render/message_summary.h"

namespace kesto {

class MessageFilter {
 public:
  // Adds one --only expression; false with a plain sentence in `error` when
  // it cannot be read.
  bool Add(const std::string& expression, std::string& error);
  bool empty() const { return all_of_.empty(); }
  // An answer later than this after its command is overdue (0: none is).
  void SetAnswerTimeout(std::int64_t microseconds) { answer_timeout_ = microseconds; }
  // `exchange`: what the conversation knows of the message (null: nothing).
  bool Matches(const MessageSummary& message, bool to_server, const Exchange* exchange = nullptr) const;
  // A report about command `command` (it got no answer, or it has waited
  // the answer timeout): whether the command is selected, as it stands now.
  bool SelectsReport(const MessageSummary& command, const UnansweredCommand& report) const;
  // A term asks for a command's fate, which is known only once its answer came.
  bool NeedsAnswers() const;

 private:
  struct Term {
    enum class Kind { Name, Tag, ToServer, FromServer, Status, NotStatus, DataType, CommandId, LatencyAbove,
                      LatencyBelow, Unanswered, Overdue };
    Kind kind = Kind::Name;
    std::string text;
    std::int64_t number = 0;
  };
  // One term of an --only expression, such as "tag=R" or "status!=0".
  static bool ParseTerm(const std::string& word, Term& term, std::string& error);
  // `overdue_now`: the command has waited the answer timeout and waits still.
  bool TermMatches(const Term& term, const MessageSummary& message, bool to_server, const Exchange* exchange,
                   bool overdue_now = false) const;
  std::vector<std::vector<Term>> all_of_;  // every group must match; a group matches by any term
  std::int64_t answer_timeout_ = 5'000'000;
};

}  // namespace kesto
