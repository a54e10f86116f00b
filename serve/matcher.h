#pragma once
// Which recorded answer a client's command gets. Each client is served from
// one recorded connection (its script: the clients take the recorded
// connections in turn), and from the others for what the script never had:
// - replayed: the same id and the same parameter bytes were recorded; the
//   k-th such command of the client gets the k-th recorded one's fate (its
//   answer, or none when it went unanswered), and past the last one
//   recorded, the last answered one again; the server's recorded end of
//   the connection follows only a command of the script;
// - nearest: the id was recorded with other parameters; the answer of the
//   one nearest in the session (its capture time closest to the client's
//   place in the recording) is given;
// - not-recorded: the id was never recorded; the answer says
//   NotImplemented.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serve/recording.h"

namespace kesto {

enum class Match : std::uint8_t { Replayed, Nearest, NotRecorded };
std::string_view MatchName(Match match);  // "replayed", "nearest", "not-recorded"

struct Plan {
  Match match = Match::NotRecorded;
  const RecordedConnection* connection = nullptr;  // where the recorded command is
  const RecordedCommand* command = nullptr;        // null: not recorded
  bool repeated = false;                           // replayed past the last one recorded
  bool ends = false;                               // the server's recorded end of the connection follows
};

class Matcher {
 public:
  // `script`: the index of the connection the client is served from first.
  Matcher(const Recording& recording, std::size_t script);

  Plan Match(const Registry& registry, std::span<const std::uint8_t> command);
  const RecordedConnection& script() const { return *order_.front(); }

 private:
  // The first of the same id and parameters among `connections` not used
  // yet, else the last answered one again; `own`: they are the script.
  std::optional<Plan> Exact(std::span<const RecordedConnection* const> connections,
                            const std::pair<std::int32_t, std::string>& key, bool own);

  std::vector<const RecordedConnection*> order_;  // the script first
  // How many of each recorded key the client used, by connection.
  std::map<std::pair<const RecordedConnection*, std::pair<std::int32_t, std::string>>, std::size_t> used_;
  std::int64_t position_ = 0;  // the capture time of the last command replayed
};

// The answer to a command that was never recorded: its head (size, data
// type, id) with the status NotImplemented, and zero values to the size of
// the answer's layout.
std::vector<std::uint8_t> NotRecordedAnswer(const Registry& registry, std::span<const std::uint8_t> command);
// The status it carries, by name.
inline constexpr std::string_view kNotRecordedStatus = "NotImplemented";

}  // namespace kesto
