// The one walk of the registry: every byte of every layout belongs to
// exactly one field, and the readers of the walk (the text, JSON, the
// summary) see the same message: the same fields in the same order, the
// same role, tag and status.
#include "protocol/walk.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_output.h"
#include "render/json_format.h"
#include "render/message_summary.h"
#include "render/packet_decoder.h"

namespace kesto {
namespace {

// Every shape of the registry: each command rule as command and as answer,
// each result rule.
std::vector<std::pair<std::string, MessageShape>> AllShapes() {
  const Registry& registry = Registry::Get();
  std::vector<std::pair<std::string, MessageShape>> shapes;
  for (const CommandRule* rule : registry.commands()) {
    shapes.emplace_back(std::string(rule->name) + " command", registry.ShapeOf(*rule, Role::Command));
    shapes.emplace_back(std::string(rule->name) + " answer", registry.ShapeOf(*rule, Role::Answer));
  }
  for (const ResultRule* rule : registry.results()) shapes.emplace_back(std::string(rule->name), registry.ShapeOf(*rule));
  return shapes;
}

// The byte ranges of the fields of a layout, per record level.
class Spans : public FieldWalker<Spans> {
 public:
  struct Level {
    std::string where;
    std::size_t from = 0, to = 0;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
  };
  explicit Spans(std::string where, std::size_t size) { levels_.push_back(Level{std::move(where), 0, size, {}}); }

  void Field(const FieldSite& site) { levels_.back().spans.emplace_back(site.at, site.at + site.arg.Bytes()); }
  void BeginRecords(const RecordBlock& block, std::int32_t) {
    levels_.push_back(Level{levels_.back().where + "." + std::string(block.key), 0, 0, {}});
    size_ = block.size;
  }
  void BeginRecord(int, std::size_t at) {
    levels_.back().from = at;
    levels_.back().to = at + size_;
  }
  void EndRecords() {
    done_.push_back(levels_.back());
    const Level record = levels_.back();
    levels_.pop_back();
    levels_.back().spans.emplace_back(record.from, record.to);
  }
  std::vector<Level> All() {
    std::vector<Level> all = done_;
    all.push_back(levels_.front());
    return all;
  }

 private:
  std::vector<Level> levels_;
  std::vector<Level> done_;
  std::size_t size_ = 0;
};

TEST(Walk, EveryByteOfEveryLayoutBelongsToOneField) {
  for (const auto& [where, shape] : AllShapes()) {
    Spans spans(where, shape.layout_size);
    Walk(shape, spans);
    for (Spans::Level level : spans.All()) {
      std::sort(level.spans.begin(), level.spans.end());
      std::size_t at = level.from;
      for (const auto& [begin, end] : level.spans) {
        EXPECT_EQ(begin, at) << level.where << (begin > at ? ": bytes no field describes" : ": fields overlap");
        at = std::max(at, end);
      }
      EXPECT_GE(at, level.to) << level.where << ": the layout ends past its last field";
    }
  }
}

// The keys of the fields a message holds, in the order the walk meets them,
// and a message whose every byte is set (so no reserved bytes are zero).
class Keys : public FieldWalker<Keys> {
 public:
  using FieldWalker::FieldWalker;
  void Field(const FieldSite& site) {
    if (site.arg.head == HeadField::None && site.record_index < 0) keys.push_back(std::string(site.arg.key));
  }
  void BeginRecords(const RecordBlock& block, std::int32_t) {
    if (++depth_ == 1) keys.push_back(std::string(block.key));
  }
  void EndRecords() { --depth_; }
  std::vector<std::string> keys;

 private:
  int depth_ = 0;
};

std::vector<std::uint8_t> MessageOf(const MessageShape& shape) {
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(shape.layout_size, 16), 0x11);
  const auto put = [&](std::size_t at, std::int32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  put(0, static_cast<std::int32_t>(bytes.size()));
  put(4, shape.data_type);
  if (shape.data_type == 0) put(8, shape.command_id);
  if (shape.records != nullptr) put(shape.records->count_offset, 0);  // no records: the layout alone
  return bytes;
}

// The top-level keys of a JSON object's "fields" member, in order.
std::vector<std::string> JsonFieldKeys(const std::string& json) {
  std::vector<std::string> keys;
  std::size_t at = json.find("\"fields\":{");
  if (at == std::string::npos) return keys;
  at += 10;
  int depth = 0;
  bool in_string = false;
  std::size_t key_start = 0;
  for (; at < json.size(); ++at) {
    const char c = json[at];
    if (in_string) {
      if (c == '\\') ++at;
      else if (c == '"') {
        in_string = false;
        if (depth == 0 && at + 1 < json.size() && json[at + 1] == ':') keys.push_back(json.substr(key_start, at - key_start));
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      key_start = at + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth-- == 0) break;
    }
  }
  return keys;
}

TEST(Walk, TextJsonAndSummarySeeOneMessage) {
  const PacketDecoder decoder;
  const Registry& registry = decoder.registry();
  for (const auto& [where, shape] : AllShapes()) {
    const std::vector<std::uint8_t> message = MessageOf(shape);
    const bool to_server = shape.role == Role::Command;
    Keys keys(nullptr);
    Walk(shape, keys);

    TextBuffer json;
    JsonMembers members(json);
    json.push_back('{');
    AppendMessageJson(members, registry, message, to_server);
    json.push_back('}');
    const std::string text = fmt::to_string(json);
    EXPECT_EQ(JsonFieldKeys(text), keys.keys) << where << "\n" << text;
    EXPECT_NE(text.find("\"tag\":\"" + std::string(shape.tag) + "\""), std::string::npos) << where;
    EXPECT_EQ(text.find("\"event\":\"truncated\""), std::string::npos) << where;

    const MessageSummary summary = SummarizeMessage(registry, message, to_server);
    EXPECT_EQ(summary.role, shape.role) << where;
    EXPECT_EQ(summary.tag, shape.tag) << where;
    EXPECT_EQ(summary.name, shape.name) << where;
    EXPECT_EQ(summary.status.has_value(), shape.status != nullptr) << where;
    EXPECT_EQ(summary.status.has_value(), text.find("\"status\":") != std::string::npos) << where;
    EXPECT_FALSE(summary.ends_short) << where;

    // The text at every detail level reads the same layout: it never finds
    // the message short, and one byte less is short for all three readers.
    for (int detail : {1, 2, 3}) {
      testing::RecordingOutput out;
      DecodeContext context;
      context.to_server = to_server;
      context.detail_level = detail;
      decoder.DecodeMessage(message, context, out);
      EXPECT_EQ(out.text.find("Message truncated"), std::string::npos) << where << " detail " << detail;
    }
    if (message.size() > Framing::kMinSize && shape.layout_size == message.size()) {
      const std::span<const std::uint8_t> shorter(message.data(), message.size() - 1);
      EXPECT_TRUE(SummarizeMessage(registry, shorter, to_server).ends_short) << where;
      TextBuffer short_json;
      JsonMembers short_members(short_json);
      EXPECT_TRUE(AppendMessageJson(short_members, registry, shorter, to_server)) << where;
    }
  }
}

}  // namespace
}  // namespace kesto

namespace kesto {
namespace {

class Bounds : public FieldWalker<Bounds> {
 public:
  using FieldWalker::FieldWalker;
  void Field(const FieldSite&) {}
};

// EndsShort works from the counts what a walk of every field finds: the two
// agree for every rule at every size up to past two records of two entries.
TEST(Walk, EndsShortAgreesWithAWalkOfEveryField) {
  for (const auto& [where, shape] : AllShapes()) {
    std::size_t full = std::max<std::size_t>(shape.layout_size, 16);
    if (shape.records != nullptr) {
      full = std::max<std::size_t>(full, shape.records->start + 3 * shape.records->size);
      if (shape.records->entries != nullptr) full += 3 * shape.records->entries->size;
    }
    std::vector<std::uint8_t> bytes(full, 0);
    const auto put = [&](std::size_t at, std::int32_t v) {
      if (at + 4 <= bytes.size()) std::memcpy(bytes.data() + at, &v, 4);
    };
    put(4, shape.data_type);
    if (shape.data_type == 0) put(8, shape.command_id);
    if (const RecordBlock* block = shape.records) {
      put(block->count_offset, 2);
      if (block->entries != nullptr)
        for (int k = 0; k < 2; ++k) put(block->start + k * block->size + block->entries->count_offset, 2);
    }
    for (std::size_t size = Framing::kMinSize; size <= full; ++size) {
      const Reader message(std::span<const std::uint8_t>(bytes.data(), size));
      Bounds walk(&message);
      Walk(shape, walk);
      ASSERT_EQ(EndsShort(shape, message), walk.ends_short()) << where << " at " << size << " bytes";
    }
  }
}

}  // namespace
}  // namespace kesto
