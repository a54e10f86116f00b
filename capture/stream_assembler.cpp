#include "capture/stream_assembler.h"

#include <algorithm>

#include "protocol/decoder_core.h"

namespace kesto {
namespace {

std::uint32_t SizeField(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

bool SaneSize(std::uint32_t size) { return size >= kMinMessageSize && size <= kMaxMessageSize; }

}  // namespace

void StreamAssembler::NoteHeldFrame() {
  if (held_frames_.empty() || held_frames_.back() != frame_) held_frames_.push_back(frame_);
}

std::uint32_t StreamAssembler::expected() const { return held_.size() >= 4 ? SizeField(held_) : 0; }

std::ptrdiff_t StreamAssembler::TakeMessages(std::span<const std::uint8_t> bytes, MessageHandler& handler) {
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const std::uint32_t size = SizeField(bytes.subspan(at));
    if (!SaneSize(size)) return -1;
    if (bytes.size() - at < size) break;
    message_frames_.assign(1, frame_);
    handler.OnMessage(bytes.subspan(at, size));
    at += size;
  }
  return static_cast<std::ptrdiff_t>(at);
}

void StreamAssembler::Feed(std::span<const std::uint8_t> bytes, MessageHandler& handler) {
  if (bytes.empty()) return;
  if (held_.size() + bytes.size() >= kBufferSize) {
    Reset();
    handler.OnOverflow();
    return;
  }
  if (!held_.empty()) {
    // Complete the partial message first, from as many bytes as it still needs.
    std::size_t need;
    if (held_.size() < 4) {
      const std::size_t head = std::min<std::size_t>(4 - held_.size(), bytes.size());
      held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
      NoteHeldFrame();
      bytes = bytes.subspan(head);
      if (held_.size() < 4) return;
    }
    const std::uint32_t size = SizeField(held_);
    if (!SaneSize(size)) {
      Reset();
      handler.OnFramingProblem();
      return;
    }
    need = size - held_.size();
    const std::size_t take = std::min(need, bytes.size());
    held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (take > 0) NoteHeldFrame();
    bytes = bytes.subspan(take);
    if (held_.size() < size) return;
    message_frames_.swap(held_frames_);
    handler.OnMessage(held_);
    Reset();
  }
  // Whole messages are decoded straight from the payload; only a tail is copied.
  const std::ptrdiff_t used = TakeMessages(bytes, handler);
  if (used < 0) {
    handler.OnFramingProblem();
    return;
  }
  held_.assign(bytes.begin() + used, bytes.end());
  held_frames_.clear();
  if (!held_.empty()) held_frames_.push_back(frame_);
}

}  // namespace kesto
