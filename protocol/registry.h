#pragma once
// The registry: every message rule of the protocol, indexed by data type and
// command id, and the few facts about the wire that are not a field of one
// message: how a message is framed on the TCP stream, which ports the server
// listens on, and what a message is (command, answer or result, its tag and
// its name) given its head and the direction it travelled. Every reader of a
// message (text, JSON, the summary behind filters and statistics, the
// Wireshark dissector) asks these questions here and nowhere else.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/framing.h"
#include "protocol/message_rules.h"
#include "protocol/reader.h"

namespace kesto {

// What part a message plays in the conversation.
enum class Role : std::uint8_t {
  Command,  // a client's request (data type 0 travelling to the server)
  Answer,   // the server's reply to a command (data type 0 travelling from the server)
  Result,   // a message the server sends on its own: results, raw results, errors, status changes
};
std::string_view RoleName(Role role);  // "command", "answer", "result"

// The tags the header lines carry, each of one role.
struct TagInfo {
  std::string_view tag;
  Role role;
};
inline constexpr TagInfo kTags[] = {{"C", Role::Command}, {"A", Role::Answer}, {"PC", Role::Command},
                                    {"PA", Role::Answer}, {"R", Role::Result}, {"PR", Role::Result},
                                    {"S", Role::Result}};

// The ports the tracker server listens on: a message travelling to one of
// them is a command. The second is watched only on request.
inline constexpr std::uint16_t kServerPort = 700;
inline constexpr std::uint16_t kSecondServerPort = 800;

// What a message is, decided once from its head and its direction: the rule
// that describes it and the part of that rule its bytes follow.
struct MessageShape {
  bool listed = false;  // a rule knows its data type (and command id)
  Role role = Role::Result;
  std::string_view tag{};   // "C", "A", "PC", "PA", "R", "PR", "S"; empty when unlisted
  std::string_view name{};  // the rule's name; empty when unlisted
  bool to_server = false;   // it travelled to a server port
  std::int32_t data_type = 0;
  std::int32_t command_id = 0;  // data type 0 only
  // The rule and, for data type 0, the side of it the bytes follow (by role).
  const CommandRule* command = nullptr;
  const CommandSide* side = nullptr;
  const ResultRule* result = nullptr;
  // The layout: the head rows (offsets from the message start), the header
  // row of a result (it may carry a value), the body rows at `base`, and
  // the records.
  std::span<const Row> head{};
  std::span<const Row> header{};
  std::span<const Row> rows{};
  std::size_t base = 0;
  const RecordBlock* records = nullptr;
  std::size_t layout_size = 0;  // the bytes the layout needs (records aside)
  std::size_t fields_end = 0;   // where the last field outside the records ends
  const Arg* status = nullptr;  // the message's status field, when its layout has one
  const Arg* event = nullptr;   // the value the header line names (a status change's event)
  const Arg* record_status = nullptr;  // the status of each record, when its records have one
};

class Registry {
 public:
  // The one registry of the program, built on first use.
  static const Registry& Get();

  const CommandRule* FindCommand(std::int32_t id) const;
  const ResultRule* FindResult(std::int32_t data_type) const;

  // Every rule, in id and data type order.
  std::span<const CommandRule* const> commands() const { return commands_; }
  std::span<const ResultRule* const> results() const { return results_; }

  const Framing& framing() const { return framing_; }

  // The shape of a message of at least 12 bytes that travelled `to_server`.
  MessageShape Shape(const Reader& message, bool to_server) const;
  // The same for a listed message, without a copy (null: unlisted). Its
  // `to_server` is that of its role: a result's says nothing.
  const MessageShape* Find(const Reader& message, bool to_server) const;
  // The shape of a rule in a role, without a message: its layout alone
  // (the registry dump, the dissector generator, the coverage checks).
  MessageShape ShapeOf(const CommandRule& rule, Role role) const;
  MessageShape ShapeOf(const ResultRule& rule) const;

  // Where the head fields stand: the data type and, for data type 0, the
  // command id.
  static constexpr std::size_t kDataTypeOffset = 4;
  static constexpr std::size_t kCommandIdOffset = 8;

 private:
  Registry();

  std::vector<const CommandRule*> commands_;  // sorted by id
  std::vector<const ResultRule*> results_;    // sorted by data type
  // The shapes of every rule, worked out once: [i][0] the command of
  // commands_[i], [i][1] its answer; result_shapes_[i] of results_[i].
  std::vector<std::array<MessageShape, 2>> command_shapes_;
  std::vector<MessageShape> result_shapes_;
  Framing framing_;
};

// The tag a rule gives a message of data type 0 in the role it plays: "C" or
// "A", "PC" or "PA" for the internal commands.
std::string_view CommandTag(const CommandRule& rule, Role role);

}  // namespace kesto
