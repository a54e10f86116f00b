#pragma once
// Rejoins the byte stream of one TCP direction into whole protocol messages.
// Every message begins with its total size as a little-endian i32; a message
// occupies exactly that many bytes, and the next one starts right behind it.
#include <cstdint>
#include <span>
#include <vector>

namespace kesto {

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // One whole message: exactly its packet size bytes.
  virtual void OnMessage(std::span<const std::uint8_t> message) = 0;
  // A size field outside 12..30000: the held bytes and the payload were dropped.
  virtual void OnFramingProblem() = 0;
  // The held bytes and the payload would not fit the buffer: the payload was dropped.
  virtual void OnOverflow() = 0;
};

class StreamAssembler {
 public:
  static constexpr std::size_t kBufferSize = 256000;

  // Appends the next in-order bytes of the stream and hands every message
  // that is now whole to the handler, in stream order.
  void Feed(std::span<const std::uint8_t> bytes, MessageHandler& handler);
  // Drops the bytes of a partial message (after a gap in the stream).
  void Reset() {
    held_.clear();
    held_frames_.clear();
  }
  // Gives the buffer's memory back when nothing is held (a closed connection).
  void Release() {
    if (held_.empty()) held_.shrink_to_fit();
  }

  std::size_t held() const { return held_.size(); }
  // The size field of the partial message being collected, 0 when unknown.
  std::uint32_t expected() const;

  // The frame the next fed bytes came from (a number the caller chooses).
  void SetFrame(std::uint64_t frame) { frame_ = frame; }
  // While a message is being handed over: the frames its bytes came from,
  // in stream order, each once.
  std::span<const std::uint64_t> message_frames() const { return message_frames_; }

 private:
  // Decodes the whole messages at the front of `bytes`; returns how many
  // bytes were used, or -1 after a framing problem.
  std::ptrdiff_t TakeMessages(std::span<const std::uint8_t> bytes, MessageHandler& handler);

  void NoteHeldFrame();

  std::vector<std::uint8_t> held_;  // the first bytes of one partial message
  std::uint64_t frame_ = 0;
  std::vector<std::uint64_t> held_frames_;     // the frames of the held bytes
  std::vector<std::uint64_t> message_frames_;  // the frames of the message being handed over
};

}  // namespace kesto
