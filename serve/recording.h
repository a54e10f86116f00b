#pragma once
// A recorded session as material for a server: every connection of a
// capture, read by the analyzer's own intake and conversation layer, as the
// commands its client sent, the answer each got (or that it got none), and
// what the server sent on its own around them, each with its capture time.
//
// What the server sent on its own is tied to the commands it followed:
// - a run of results (measurement results, raw results, errors) belongs to
//   the command that came before its first result, which started it, and
//   ends at the command that stopped it: the last command while it ran when
//   only a few results followed that one (results already on their way),
//   else the first command after its last result;
// - every other such message (a status change, an answer no command waited
//   for) belongs to the last command before it, or to the connection's
//   opening when it came before any command;
// - the server's end of the connection (its FIN or reset) belongs to the
//   last command before it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/registry.h"

namespace kesto {

class PcapSource;

struct RecordedMessage {
  std::vector<std::uint8_t> bytes;
  std::int64_t time = 0;  // capture time, microseconds
  std::uint64_t frame = 0;
};

// The server's own end of a connection.
enum class RecordedEnd : std::uint8_t { None, Close, Reset };

struct RecordedCommand {
  std::size_t message = 0;  // the command in RecordedConnection::messages
  std::int32_t id = 0;
  std::optional<std::size_t> answer;    // its answer; none: it went unanswered
  std::vector<std::size_t> followers;   // the server's own messages after it
  std::optional<std::size_t> starts;    // the run it started
  std::vector<std::size_t> stops;       // the runs it stopped
  RecordedEnd end = RecordedEnd::None;  // the server ended the connection after it
  std::int64_t end_time = 0;
};

struct ResultRun {
  std::vector<std::size_t> results;  // messages, in time order
  std::size_t starter = 0;           // the command that started it
};

struct RecordedConnection {
  std::uint64_t stream = 0;  // as the analyzer numbers connections
  std::uint16_t server_port = 0;
  std::int64_t start_time = 0;  // its first segment
  std::vector<RecordedMessage> messages;
  std::vector<RecordedCommand> commands;
  std::vector<ResultRun> runs;
  std::vector<std::size_t> opening;             // the server's own messages before the first command
  RecordedEnd opening_end = RecordedEnd::None;  // it ended before any command
  std::int64_t opening_end_time = 0;
  // The commands by their id and parameter bytes, and by id alone, in order.
  std::map<std::pair<std::int32_t, std::string>, std::vector<std::size_t>> by_key;
  std::map<std::int32_t, std::vector<std::size_t>> by_id;
};

struct Recording {
  std::vector<RecordedConnection> connections;  // in the order they were first seen
  std::uint64_t frames = 0;
};

// The id and parameter bytes of a command, as a key of by_key.
std::pair<std::int32_t, std::string> CommandKey(const Registry& registry, std::span<const std::uint8_t> command);

// Reads the capture of `source` (the server ports `ports`; `path` names it
// in messages); with `stream`, only that connection. Nothing, with `error`
// (one sentence), when it cannot be read or holds no command of a
// connection.
std::optional<Recording> LoadRecording(PcapSource& source, const std::string& path,
                                       const std::vector<std::uint16_t>& ports, std::optional<std::uint64_t> stream,
                                       std::string& error);

}  // namespace kesto
