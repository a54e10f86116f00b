#pragma once
// Rejoins the byte stream of one TCP direction into whole protocol messages.
// Every message begins with its total size as a little-endian i32; a message
// occupies exactly that many bytes, and the next one starts right behind it.
//
// Framing is trusted only from a known message boundary: the start of a
// connection, or the end of a message whose size is known. After bytes were
// lost (a gap) or when the capture began inside the connection, the assembler
// hunts for the first position whose head is plausible (as the protocol's
// framing judges a head: a size in range, a listed data type and, for
// commands and answers, a listed command id) and is confirmed by what follows
// it: a chain of plausible heads, each one's size leading to the next, that
// is not the stride of a record block; nothing is decoded before that
// position.
//
// The framing (where the size field stands, its bounds, what makes a head
// plausible) is the registry's, handed in as a policy object. Every call
// says where its bytes come from, and every event it causes carries that
// place: nothing about the current frame is kept between calls.
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/framing.h"

namespace kesto {

struct FlowKey;

// Where the bytes an event concerns were seen: their TCP direction (none for
// an assembler used on its own), the frame that carried them (numbered by
// the caller; 0: none, as at the end of a capture) and its capture time in
// microseconds.
struct StreamPlace {
  const FlowKey* flow = nullptr;
  std::uint64_t frame = 0;
  std::int64_t time = 0;
};

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  // One whole message: exactly its packet size bytes; `frames` are the
  // frames its bytes came from, in stream order, each once; `at` is where
  // its last bytes came from.
  virtual void OnMessage(const StreamPlace& at, std::span<const std::uint8_t> message,
                         std::span<const std::uint64_t> frames) = 0;
  // A size field outside 12..30000: the held bytes and the payload were dropped.
  virtual void OnFramingProblem(const StreamPlace& at) = 0;
  // The held bytes and the payload would not fit the buffer: the payload was dropped.
  virtual void OnOverflow(const StreamPlace& at) = 0;
  // `missing` bytes of the stream were never captured, and `skipped` captured
  // bytes around them could not be framed; framing resumes here.
  virtual void OnGap(const StreamPlace& at, std::uint64_t missing, std::uint64_t skipped) = 0;
  // The capture's snapshot length cut this message: `captured` holds its
  // first bytes, `size` is its packet size, `frames` as for OnMessage.
  virtual void OnCutMessage(const StreamPlace& at, std::span<const std::uint8_t> captured, std::uint32_t size,
                            std::span<const std::uint64_t> frames) = 0;
};

class StreamAssembler {
 public:
  // The most bytes held for one partial message (or while hunting for a head).
  static constexpr std::size_t kBufferSize = 256000;

  explicit StreamAssembler(const Framing& framing) : framing_(&framing) {}

  // Appends the next in-order bytes of the stream, which came from `at`, and
  // hands every message that is now whole to the handler, in stream order.
  void Feed(std::span<const std::uint8_t> bytes, const StreamPlace& at, MessageHandler& handler);
  // `missing` bytes follow that were never captured; `at` is where that
  // became known. `cut`: the capture's snapshot length cut them off a
  // segment; the message they belong to is decoded as far as it was
  // captured. A gap inside a message whose size is known costs that message
  // only; otherwise the assembler hunts for a head.
  void Gap(std::uint64_t missing, bool cut, const StreamPlace& at, MessageHandler& handler);
  // A new connection: forget everything, framing starts at the next byte.
  void Reset();
  // The capture began inside the connection: hunt for the first message head.
  void StartInsideStream();
  // Framing can no longer be trusted (the stream jumped): drop what is held
  // and hunt for a head; the caller reports what was lost.
  void Resynchronise();
  // End of this direction (at `at`): reports a gap still waiting for a head,
  // and captured bytes that never framed.
  void Finish(const StreamPlace& at, MessageHandler& handler);
  // Gives the buffer's memory back when nothing is held (a closed connection).
  void Release() {
    if (held_.empty()) {
      held_.shrink_to_fit();
      held_frames_.shrink_to_fit();
    }
  }

  // Bytes held: a partial message, or bytes searched for a head.
  std::size_t held() const { return held_.size(); }
  std::size_t capacity() const { return held_.capacity(); }
  // Bytes of one partial message (0 while hunting for a head).
  std::size_t partial() const { return hunting_ ? 0 : held_.size(); }
  // The size field of the partial message being collected, 0 when unknown.
  std::uint32_t expected() const;
  bool hunting() const { return hunting_; }
  const Framing& framing() const { return *framing_; }

 private:
  // Decodes the whole messages at the front of `bytes`; returns how many
  // bytes were used, or -1 after a framing problem.
  std::ptrdiff_t TakeMessages(std::span<const std::uint8_t> bytes, const StreamPlace& at, MessageHandler& handler);
  void FeedFraming(std::span<const std::uint8_t> bytes, const StreamPlace& at, MessageHandler& handler);
  // Searches the held bytes for a confirmed head; true when framing resumed.
  // `at_end`: nothing follows the held bytes, so a head whose size leads
  // exactly to their end is as confirmed as it can be.
  bool Hunt(const StreamPlace& at, MessageHandler& handler, bool at_end = false);
  void ReportGap(const StreamPlace& at, MessageHandler& handler);
  // Nothing follows the held bytes (a gap, or the end): takes a head whose
  // size leads exactly to their end, and decodes from it.
  void HuntAtEnd(const StreamPlace& at, MessageHandler& handler);
  void ForgetSearch();
  void ClearHeld();
  // Drops the first `n` held bytes.
  void DropFront(std::size_t n);
  void NoteHeldFrame(std::uint64_t frame);

  // What every fed segment reads first, what hunting for a head uses after.
  std::vector<std::uint8_t> held_;  // one partial message, or bytes searched for a head
  std::vector<std::uint64_t> held_frames_;  // the frames of a held partial message
  const Framing* framing_;
  std::uint64_t skip_ = 0;      // bytes still to pass over: the rest of a message a gap cut
  bool hunting_ = false;
  bool gap_pending_ = false;    // a gap to report when framing resumes
  bool inside_stream_ = false;  // hunting because the capture began inside the connection
  std::uint64_t gap_missing_ = 0;
  std::uint64_t gap_skipped_ = 0;
  // While hunting: positions before scanned_ are implausible, broken, or
  // listed in open_ (plausible, their chain running past the held bytes).
  std::size_t scanned_ = 0;
  std::vector<std::size_t> open_;
  std::vector<std::size_t> starts_;  // while hunting: where the held bytes of each segment begin
};

}  // namespace kesto
