/*
 * Builds, as one string, a Lua script that Wireshark can load as a dissector for the tracker
 * protocol. The rule tables of the message groups are gathered and sorted, each rule is reduced to
 * a MessageSide, and WriteSide prints that as a Lua table entry. The order of the pieces matters:
 * the preamble's limits and ports, the value tables, the commands and results tables, and the
 * fixed engine code last. The engine refers to the earlier pieces by their Lua names, and a Lua
 * local is visible only to the code after its declaration.
 */
#include "protocol/wireshark_dissector.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "protocol/decoder_core.h"
#include "protocol/messages/message_groups.h"

namespace kesto {
namespace {

using Out = std::back_insert_iterator<std::string>;

// A Lua string literal: printable ASCII as it is, everything else as a
// decimal escape, so any text of the tables reads back unchanged.
std::string LuaString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    // Plain char may be signed: without the cast a byte such as 0xE9 would turn negative and print
    // as a broken escape.
    const auto byte = static_cast<unsigned char>(c);
    // The quote and the backslash take a backslash. Other unprintable bytes take three digits,
    // because Lua reads up to three after a backslash: a newline followed by "5" must be \0105, as
    // \105 would read back as the letter i.
    if (c == '"' || c == '\\')
      (quoted += '\\') += c;
    else if (byte >= 0x20 && byte < 0x7f)
      quoted += c;
    else
      quoted += fmt::format("\\{:03d}", byte);
  }
  return quoted += '"';
}

// A header literal such as "\n[R] ProbeContinuousResult\n" or
// "[C] GetCompactInfo            \n": its tag ("R") and its name.
struct TagAndName {
  std::string_view tag;
  std::string_view name;
};
// Both views in the result point into the header's own characters, so they last only as long as
// that text does.
TagAndName SplitHeader(std::string_view header) {
  while (!header.empty() && header.front() == '\n') header.remove_prefix(1);
  TagAndName out;
  if (header.starts_with('[')) {
    // For "[R] ProbeContinuousResult" the bracket closes at 2, so the tag is the one character
    // from 1, and three characters are dropped before the spaces are skipped.
    const std::size_t close = header.find(']');
    out.tag = header.substr(1, close - 1);
    header.remove_prefix(close + 1);
  }
  while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
  // Padding, a line end or a format placeholder ends the name. With none of them find_first_of
  // gives npos and substr takes the rest. An arrow with no space before it is still on the name
  // here and is cut off below.
  const std::size_t end = header.find_first_of(" \n%");
  out.name = header.substr(0, end);
  // "SystemStatusChange -->%s": the name stops before the arrow.
  if (out.name.ends_with("-->")) out.name.remove_suffix(3);
  return out;
}

// One side of a message as the dissector shows it: the name and tag of the
// header line and where the message's status is, when it carries one.
struct MessageSide {
  std::string_view name;
  std::string_view tag;  // empty: a message printed without a tag
  // Left empty, the key is not written, the engine reads nil and shows no status.
  std::optional<std::uint16_t> status_offset;
  std::size_t fields_end = 0;  // the end of the last field: a shorter message is truncated
  std::size_t layout_size = 0; // the size the layout needs, as a truncated message reports it
};

// Called twice for each rule, once per direction. The rule's form can override the direction asked
// for, and a header in the chosen side overrides the default name and tag.
MessageSide CommandSideOf(const CommandRule& rule, bool command) {
  switch (rule.form) {
    case CommandForm::PlainLine:
    // These forms have no tag, status or layout. Their end stays 0, and as no size is below 0 the
    // engine never calls them truncated.
    case CommandForm::ConsoleLine: return {rule.name, {}, std::nullopt};
    // Both calls then describe the command side, so the script shows the same entry whichever way
    // the message travels.
    case CommandForm::CommandAlways: command = true; break;
    case CommandForm::Normal: break;
  }
  const CommandSide& side = command ? rule.command : rule.answer;
  const bool internal = rule.id >= 1000;
  // These tags stand only when the side has no header: ids from 1000 up get "PC" and "PA", lower
  // ones "C" and "A".
  MessageSide out{rule.name, command ? (internal ? "PC" : "C") : (internal ? "PA" : "A"), std::nullopt};
  if (!side.header.empty()) {
    const TagAndName header = SplitHeader(side.header);
    out.name = header.name;
    // Taken even when empty, so a header without brackets shows no tag rather than the default
    // one.
    out.tag = header.tag;
  }
  if (!command && side.status != StatusLine::None)
    out.status_offset = static_cast<std::uint16_t>(kAnswerStatusOffset);
  out.fields_end = RowsEnd(side.rows);
  // The status is a four-byte integer, so the fields reach at least four bytes past its offset,
  // even when no row prints it: a status at 12 makes the end at least 16.
  if (out.status_offset) out.fields_end = std::max<std::size_t>(out.fields_end, *out.status_offset + 4);
  // Never below fields_end, so a truncated message cannot be reported as needing less than the
  // limit it failed.
  out.layout_size = std::max<std::size_t>(out.fields_end, side.layout_size);
  return out;
}

// Errors carry their status at offset 12 like an answer; a system status
// change carries its event where other results carry their status.
constexpr std::int32_t kErrorDataType = 1;
constexpr std::int32_t kStatusChangeDataType = 8;
constexpr std::uint16_t kResultStatusOffset = 8;

// Every result starts with the usual status offset; the error type then moves it and the status
// change drops it. Name and tag come from the header row's format text.
MessageSide ResultSideOf(const ResultRule& rule) {
  const TagAndName header = SplitHeader(rule.header.format);
  MessageSide out{header.name, header.tag, kResultStatusOffset};
  if (rule.data_type == kErrorDataType) out.status_offset = static_cast<std::uint16_t>(kAnswerStatusOffset);
  if (rule.data_type == kStatusChangeDataType) out.status_offset.reset();
  // The header row can read fields of its own, so it counts towards the end as a span of one row.
  out.fields_end = std::max({RowsEnd(std::span<const Row>(&rule.header, 1)), RowsEnd(rule.always_rows),
                             RowsEnd(rule.rows)});
  out.layout_size = std::max<std::size_t>(out.fields_end, rule.layout_size);
  // The start of the records raises only the size reported, not the truncation limit. With fields
  // ending at 40 and records starting at 48, and no larger layout size, a message of 44 bytes
  // passes, while one of 36 is reported as needing 48.
  if (rule.records != nullptr) out.layout_size = std::max<std::size_t>(out.layout_size, rule.records->start);
  return out;
}

// Gathers pointers to the rules, not copies, so the groups must view storage that outlives this
// call. The ids must differ across the groups, since each becomes a key of one Lua table; sorting
// by id keeps the script's order independent of the grouping.
std::vector<const CommandRule*> AllCommands() {
  std::vector<const CommandRule*> all;
  for (auto group : {TrackerStateCommands(), CoordinateFrameCommands(), MeasurementModeCommands(),
                     ReflectorMotionCommands(), TransformationCommands(), CameraTriggerCommands(),
                     ProbeInventoryCommands(), DeviceInfoCommands(), ServiceCommands()})
    for (const CommandRule& rule : group) all.push_back(&rule);
  std::ranges::sort(all, {}, &CommandRule::id);
  return all;
}

// Works as AllCommands does, with the data type as the key. Zero must stay free, because the
// engine sends data type 0 to the commands table.
std::vector<const ResultRule*> AllResults() {
  std::vector<const ResultRule*> all;
  for (auto group : {MeasurementResults(), MultiMeasurementResults(), RawMeasurementResults(), StatusMessages()})
    for (const ResultRule& rule : group) all.push_back(&rule);
  std::ranges::sort(all, {}, &ResultRule::data_type);
  return all;
}

// local vt_NAME = { fallback = "...", names = { [v] = "text", ... } }
void WriteValueTable(Out out, std::string_view lua_name, std::string_view fallback,
                     const std::vector<std::pair<std::int32_t, std::string_view>>& names) {
  // The fallback keeps its %d in the script, where add_named fills it in: data type 77 without an
  // entry shows as "Data type: Unknown 77 (77)".
  fmt::format_to(out, "local {} = {{ fallback = {}, names = {{\n", lua_name, LuaString(fallback));
  // Keys are written in brackets because the values may have gaps, start at 0 or be negative,
  // which a plain Lua list could not hold.
  for (const auto& [value, text] : names) fmt::format_to(out, "  [{}] = {},\n", value, LuaString(text));
  fmt::format_to(out, "}} }}\n");
}

// A missing tag or status is left out rather than written empty: in Lua an empty string counts as
// true, so the engine would print "[]" before the name.
void WriteSide(Out out, const MessageSide& side) {
  fmt::format_to(out, "{{ name = {}", LuaString(side.name));
  if (!side.tag.empty()) fmt::format_to(out, ", tag = {}", LuaString(side.tag));
  if (side.status_offset) fmt::format_to(out, ", status = {}", *side.status_offset);
  fmt::format_to(out, ", ends = {}, needs = {}", side.fields_end, side.layout_size);
  fmt::format_to(out, " }}");
}

// This text is a format string: single braces are placeholders and a Lua brace must be doubled.
// The ports line comes out as { [700] = true, [800] = true }.
constexpr std::string_view kPreamble = R"lua(-- Kesto laser-tracker protocol: a Wireshark dissector for TCP ports 700 and 800.
-- Written by {program} --wireshark-dissector from the program's message tables;
-- write it anew rather than editing it.
--
-- Personal use: copy it into ~/.local/lib/wireshark/plugins/ and restart Wireshark.
-- Display filters: kesto.size, kesto.type, kesto.command, kesto.name, kesto.status.

local kesto = Proto("kesto", "Kesto laser-tracker protocol")

-- Message sizes a framer accepts; the size field counts the whole message.
local MIN_SIZE = {min_size}
local MAX_SIZE = {max_size}
-- The tracker server's ports: a message travelling to one of them is a command.
local SERVER_PORTS = {{ [{port_a}] = true, [{port_b}] = true }}

)lua";

// The engine: framing, the head, and the walk over the message tables above.
constexpr std::string_view kEngine = R"lua(
local hf = {
  size = ProtoField.uint32("kesto.size", "Size", base.DEC),
  type = ProtoField.int32("kesto.type", "Data type", base.DEC, vt_data_type.names),
  command = ProtoField.int32("kesto.command", "Command", base.DEC, vt_command.names),
  name = ProtoField.string("kesto.name", "Name"),
  status = ProtoField.int32("kesto.status", "Status", base.DEC, vt_result_status.names),
}
kesto.fields = { hf.size, hf.type, hf.command, hf.name, hf.status }

local ef = {
  bad_size = ProtoExpert.new("kesto.bad_size", "Message size outside the accepted range",
                             expert.group.MALFORMED, expert.severity.ERROR),
  truncated = ProtoExpert.new("kesto.truncated", "Message truncated",
                              expert.group.MALFORMED, expert.severity.ERROR),
  unlisted = ProtoExpert.new("kesto.unlisted", "Unlisted data type or command id",
                             expert.group.UNDECODED, expert.severity.WARN),
}
kesto.experts = { ef.bad_size, ef.truncated, ef.unlisted }

-- Adds an i32 shown through a value table; a value outside the table shows
-- the table's own fallback text, as the analyzer prints it.
local function add_named(tree, field, label, range, vt)
  local value = range:le_int()
  local item = tree:add_le(field, range)
  if vt.names[value] == nil then
    item:set_text(label .. ": " .. string.format(vt.fallback, value) .. " (" .. value .. ")")
  end
  return value
end

-- Summaries of the messages of the frame being dissected, for the Info column.
local frame_summaries = {}

local function summarise(pinfo, text)
  frame_summaries[#frame_summaries + 1] = text
  pinfo.cols.info:set(table.concat(frame_summaries, ", "))
end

local function truncated(tree, size, needed)
  tree:add_proto_expert_info(ef.truncated, string.format("Message truncated: %d bytes, %d needed", size, needed))
end

-- One whole message (or, after a size outside the range, the rest of the data).
local function dissect_message(tvb, pinfo, tree)
  local length = tvb:len()
  local root = tree:add(kesto, tvb())
  local size = tvb(0, 4):le_uint()
  root:add_le(hf.size, tvb(0, 4))
  if size < MIN_SIZE or size > MAX_SIZE then
    root:add_proto_expert_info(ef.bad_size, string.format(
      "Message size %d outside %d..%d: the remaining %d bytes are not decoded", size, MIN_SIZE, MAX_SIZE, length))
    root:append_text(", bad message size")
    summarise(pinfo, "Bad message size " .. size)
    return length
  end
  local data_type = add_named(root, hf.type, "Data type", tvb(4, 4), vt_data_type)
  local to_server = SERVER_PORTS[pinfo.dst_port] == true
  local side
  if data_type == 0 then
    local id = add_named(root, hf.command, "Command", tvb(8, 4), vt_command)
    local rule = commands[id]
    if rule == nil then
      root:add_proto_expert_info(ef.unlisted, "Unlisted command id " .. id)
      summarise(pinfo, "Unlisted command id " .. id)
      return size
    end
    side = (to_server and rule.command) or rule.answer
  else
    side = results[data_type]
    if side == nil then
      root:add_proto_expert_info(ef.unlisted, "Unlisted data type " .. data_type)
      summarise(pinfo, "Unlisted data type " .. data_type)
      return size
    end
  end
  root:add(hf.name, side.name):set_generated()
  local summary = side.tag and ("[" .. side.tag .. "] " .. side.name) or side.name
  root:append_text(", " .. summary)
  summarise(pinfo, summary)
  if side.status and side.status + 4 <= size then
    add_named(root, hf.status, "Status", tvb(side.status, 4), vt_result_status)
  end
  if size < side.ends then truncated(root, size, side.needs) end
  return size
end

-- The length of the message at `offset`; a size outside the range gives the
-- rest of the data, which dissect_message then reports and skips.
local function message_length(tvb, pinfo, offset)
  local size = tvb(offset, 4):le_uint()
  if size < MIN_SIZE or size > MAX_SIZE then return tvb:len() - offset end
  return size
end

function kesto.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "KESTO"
  frame_summaries = {}
  return dissect_tcp_pdus(tvb, tree, MIN_SIZE, message_length, dissect_message, true)
end

local tcp_port = DissectorTable.get("tcp.port")
for port in pairs(SERVER_PORTS) do tcp_port:add(port, kesto) end
)lua";

}  // namespace

std::string WiresharkDissector(std::string_view version) {
  std::string lua;
  // The iterator keeps a pointer to lua, so formatted writes and the += appends below land in the
  // same string in the order they run.
  Out out(lua);
  // With fmt::runtime the placeholders are checked when this runs: a name in the preamble without
  // a matching argument throws here instead of failing the build.
  fmt::format_to(out, fmt::runtime(kPreamble), fmt::arg("program", fmt::format("kesto-analyzer {}", version)),
                 fmt::arg("min_size", kMinMessageSize), fmt::arg("max_size", kMaxMessageSize),
                 fmt::arg("port_a", 700), fmt::arg("port_b", 800));

  const auto commands = AllCommands();
  const auto results = AllResults();

  lua += "-- Value tables: value -> text, and the text of a value outside the table.\n";
  // Data type 0 has no result rule, so its name is put in by hand.
  std::vector<std::pair<std::int32_t, std::string_view>> names{{0, "Command/Answer"}};
  // The MessageSide is a temporary, but its name views the rule's header text, so the stored view
  // stays valid.
  for (const ResultRule* rule : results) names.emplace_back(rule->data_type, ResultSideOf(*rule).name);
  // The engine text spells out this table name and the two below; a rename here must be made there
  // too.
  WriteValueTable(out, "vt_data_type", "Unknown %d", names);
  // One vector serves the three tables, so it is emptied before each refill; otherwise data types
  // would be listed as commands.
  names.clear();
  for (const CommandRule* rule : commands) names.emplace_back(rule->id, rule->name);
  WriteValueTable(out, "vt_command", "Unknown %d", names);
  names.clear();
  for (const Name& name : ResultStatusNames()) names.emplace_back(name.value, name.text);
  WriteValueTable(out, "vt_result_status", "Error Number %d", names);

  lua += "\n-- Commands and answers (data type 0) by command id.\nlocal commands = {\n";
  // Each id gets both sides, so the engine finds an entry whether or not the destination port is a
  // server port.
  for (const CommandRule* rule : commands) {
    fmt::format_to(out, "  [{}] = {{ command = ", rule->id);
    WriteSide(out, CommandSideOf(*rule, true));
    lua += ", answer = ";
    WriteSide(out, CommandSideOf(*rule, false));
    lua += " },\n";
  }
  lua += "}\n\n-- Messages the server sends on its own, by data type.\nlocal results = {\n";
  // A result has one side only: the engine looks it up by data type without regard to direction.
  for (const ResultRule* rule : results) {
    fmt::format_to(out, "  [{}] = ", rule->data_type);
    WriteSide(out, ResultSideOf(*rule));
    lua += ",\n";
  }
  lua += "}\n";
  // Appended as it stands, not formatted, so its Lua braces are single, unlike those of the
  // preamble.
  lua += kEngine;
  return lua;
}

}  // namespace kesto
