#pragma once
// What a message is, in a few words: its role, tag and name, its data type
// and command id, its status, and whether it ends short of its layout.
// Filters and statistics work on this; the registry is the one source of it.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/reader.h"
#include "protocol/registry.h"
#include "protocol/vocabularies.h"

namespace kesto {

struct MessageSummary {
  bool listed = false;            // a rule knows its data type (and command id)
  Role role = Role::Result;       // command, answer or result, by its head and direction
  std::string_view name;          // "GetSystemStatus", "SingleMeasResult"; empty when unlisted
  std::string_view tag;           // "C", "A", "PC", "PA", "R", "PR", "S"; empty when unlisted
  std::int32_t data_type = 0;
  std::int32_t command_id = 0;    // data type 0 only
  bool command = false;           // role == Role::Command
  std::optional<std::int32_t> status;  // the status of answers, results and errors
  const Vocabulary* status_vocabulary = nullptr;  // its names
  std::optional<std::int32_t> event;   // the event of a system status change
  const Vocabulary* event_vocabulary = nullptr;
  bool ends_short = false;        // some field or record of its layout lies past its end
  // The records of a result whose records carry their own status: how many
  // lie wholly inside the message, how many of them are not AllOK, and those
  // statuses with their counts, in the order first met.
  std::uint32_t records = 0;
  std::uint32_t records_not_ok = 0;
  const Vocabulary* record_status = nullptr;  // the vocabulary of the records' status
  std::vector<std::pair<std::int32_t, std::uint32_t>> record_statuses;

  // The message's own status says something went wrong.
  bool failed() const { return status.has_value() && !IsAllOK(*status); }
  // A system status change, its event read.
  bool status_change() const { return event.has_value(); }
  // The texts, made when asked for (most messages never need them): the
  // status ("AllOK", "Error Number 7") and the event ("KV_SSC_ServerStarted");
  // empty when there is none.
  std::string StatusName() const { return status ? ValueText(*status_vocabulary, *status) : std::string(); }
  std::string StatusChange() const { return event ? ValueText(*event_vocabulary, *event) : std::string(); }
};

// Summarises one whole message that travelled `to_server`. Fields past the
// message's end are left out, never read.
// The records of a result that lie wholly inside the message: a count that
// promises more than the message holds counts those it holds.
std::size_t RecordsHeld(const RecordBlock& block, const Reader& reader);

MessageSummary SummarizeMessage(const Registry& registry, std::span<const std::uint8_t> message, bool to_server);
// The same for a message whose shape is known (a reader that needed it first).
MessageSummary SummarizeMessage(const MessageShape& shape, const Reader& message);

}  // namespace kesto
