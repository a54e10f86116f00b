#include "capture/stream_assembler.h"

#include <algorithm>

#include "protocol/registry.h"

namespace kesto {
namespace {

std::uint32_t SizeField(std::span<const std::uint8_t> b) { return Framing::SizeOf(b); }
bool SaneSize(std::uint32_t size) { return Framing::SaneSize(size); }
constexpr std::size_t kHead = Framing::kHeadBytes;

}  // namespace

bool MessageHandler::PlausibleHead(std::span<const std::uint8_t, 12> head) const {
  return Registry::Get().framing().Plausible(head);
}

void StreamAssembler::ClearHeld() {
  held_.clear();
  held_frames_.clear();
}

void StreamAssembler::NoteHeldFrame() {
  if (held_frames_.empty() || held_frames_.back() != frame_) held_frames_.push_back(frame_);
}

std::uint32_t StreamAssembler::expected() const {
  return !hunting_ && held_.size() >= 4 ? SizeField(held_) : 0;
}

void StreamAssembler::Reset() {
  ClearHeld();
  ForgetSearch();
  hunting_ = false;
  inside_stream_ = false;
  skip_ = 0;
  gap_pending_ = false;
  gap_missing_ = 0;
  gap_skipped_ = 0;
}

void StreamAssembler::StartInsideStream() {
  Reset();
  hunting_ = true;
  inside_stream_ = true;
}

void StreamAssembler::Resynchronise() {
  if (hunting_) gap_skipped_ += held_.size();
  ClearHeld();
  ForgetSearch();
  skip_ = 0;
  hunting_ = true;
}

std::ptrdiff_t StreamAssembler::TakeMessages(std::span<const std::uint8_t> bytes, MessageHandler& handler) {
  std::size_t at = 0;
  while (bytes.size() - at >= 4) {
    const std::uint32_t size = SizeField(bytes.subspan(at));
    if (!SaneSize(size)) return -1;
    if (bytes.size() - at < size) break;
    message_frames_.assign(1, frame_);
    handler.OnMessage(bytes.subspan(at, size), message_frames_);
    at += size;
  }
  return static_cast<std::ptrdiff_t>(at);
}

void StreamAssembler::ReportGap(MessageHandler& handler) {
  if (gap_pending_) handler.OnGap(gap_missing_, gap_skipped_);
  else if (inside_stream_ && gap_skipped_ > 0) handler.OnFramingProblem();  // the tail of a message before the capture
  gap_pending_ = false;
  inside_stream_ = false;
  gap_missing_ = 0;
  gap_skipped_ = 0;
}

void StreamAssembler::ForgetSearch() {
  scanned_ = 0;
  open_.clear();
}

bool StreamAssembler::Hunt(MessageHandler& handler) {
  // A candidate is taken when the chain of heads its size leads to lands
  // exactly on the end of the held bytes, or holds kConfirmingHeads plausible
  // heads in a row. Runs of zeros and record values look like heads now and
  // then; they rarely chain. A candidate whose chain runs past the held bytes
  // stays open for later, but a later confirmed candidate is taken first.
  // Positions already found implausible or broken stay so: each search goes
  // on from where the last one stopped, besides the open candidates.
  constexpr int kConfirmingHeads = 3;
  enum class Chain { Confirmed, Open, Broken };
  const std::span<const std::uint8_t> bytes(held_);
  const auto plausible = [&](std::size_t at) { return handler.PlausibleHead(bytes.subspan(at).first<kHead>()); };
  const auto chain = [&](std::size_t at) {
    std::size_t head = at;
    for (int heads = 0;;) {
      if (head == bytes.size()) return Chain::Confirmed;  // ends exactly where the held bytes end
      if (head + kHead > bytes.size()) return Chain::Open;
      if (head != at && !plausible(head)) return Chain::Broken;
      if (++heads >= kConfirmingHeads) return Chain::Confirmed;
      head += SizeField(bytes.subspan(head));
    }
  };
  std::size_t found = bytes.size();
  std::vector<std::size_t> still_open;
  for (std::size_t at : open_) {
    const Chain c = chain(at);
    if (c == Chain::Confirmed) {
      found = at;
      break;
    }
    if (c == Chain::Open) still_open.push_back(at);
  }
  if (found == bytes.size()) {
    std::size_t at = scanned_;
    for (; at + kHead <= bytes.size(); ++at) {
      if (!plausible(at)) continue;
      const Chain c = chain(at);
      if (c == Chain::Confirmed) {
        found = at;
        break;
      }
      if (c == Chain::Open) still_open.push_back(at);
    }
    scanned_ = at;
  }
  if (found < bytes.size()) {
    gap_skipped_ += found;
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(found));
    ForgetSearch();
    hunting_ = false;
    ReportGap(handler);
    return true;
  }
  // Keep the bytes from the first open candidate, or the last few that
  // cannot hold a head yet.
  const std::size_t keep = still_open.empty() ? scanned_ : std::min(still_open.front(), scanned_);
  gap_skipped_ += keep;
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(keep));
  scanned_ -= keep;
  for (std::size_t& at : still_open) at -= keep;
  open_ = std::move(still_open);
  return false;
}

void StreamAssembler::FeedFraming(std::span<const std::uint8_t> bytes, MessageHandler& handler) {
  if (!held_.empty()) {
    // Complete the partial message first, from as many bytes as it still needs.
    if (held_.size() < 4) {
      const std::size_t head = std::min<std::size_t>(4 - held_.size(), bytes.size());
      held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
      NoteHeldFrame();
      bytes = bytes.subspan(head);
      if (held_.size() < 4) return;
    }
    const std::uint32_t size = SizeField(held_);
    if (!SaneSize(size)) {
      ClearHeld();
      ForgetSearch();
      handler.OnFramingProblem();
      hunting_ = true;  // the rest of this payload is dropped; the next one is searched for a head
      return;
    }
    // Room for the whole message at once: kept for the messages that follow.
    if (held_.capacity() < size) held_.reserve(size);
    const std::size_t take = std::min<std::size_t>(size - held_.size(), bytes.size());
    held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (take > 0) NoteHeldFrame();
    bytes = bytes.subspan(take);
    if (held_.size() < size) return;
    message_frames_.swap(held_frames_);
    handler.OnMessage(held_, message_frames_);
    ClearHeld();
  }
  // Whole messages are decoded straight from the payload, however large it
  // is; only the tail of a partial message is copied.
  const std::ptrdiff_t used = TakeMessages(bytes, handler);
  if (used < 0) {
    ClearHeld();
    ForgetSearch();
    handler.OnFramingProblem();
    hunting_ = true;
    return;
  }
  const auto tail = bytes.subspan(static_cast<std::size_t>(used));
  if (tail.size() > kBufferSize) {
    handler.OnOverflow();
    return;
  }
  held_.assign(tail.begin(), tail.end());
  held_frames_.clear();
  if (!held_.empty()) held_frames_.push_back(frame_);
  // A direction keeps the space of its longest message, so that a stream of
  // long messages is collected without a heap allocation per message; space
  // beyond the largest message there is is given back once nothing is held.
  // A closed direction gives all of it back (Release).
  constexpr std::size_t kKeptCapacity = Framing::kMaxSize;
  if (held_.empty() && held_.capacity() > kKeptCapacity) std::vector<std::uint8_t>().swap(held_);
}

void StreamAssembler::Feed(std::span<const std::uint8_t> bytes, MessageHandler& handler) {
  if (skip_ > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
    bytes = bytes.subspan(n);
    skip_ -= n;
    if (gap_pending_) gap_skipped_ += n;
    if (skip_ > 0) return;
    ReportGap(handler);  // framing resumes at the end of the message the gap cut
  }
  if (bytes.empty()) return;
  if (!hunting_) {
    FeedFraming(bytes, handler);
    return;
  }
  // Hunting: hold the bytes until a head is confirmed. A candidate's size
  // is at most 30000, so the bytes held stay below that plus one head.
  if (held_.size() + bytes.size() > kBufferSize) {
    const std::size_t drop = held_.size() + bytes.size() - kBufferSize;
    const std::size_t from_held = std::min(drop, held_.size());
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(from_held));
    gap_skipped_ += drop;
    bytes = bytes.subspan(drop - from_held);
    ForgetSearch();
  }
  held_.insert(held_.end(), bytes.begin(), bytes.end());
  if (!Hunt(handler)) return;
  // Framing resumed at the front of the held bytes.
  std::vector<std::uint8_t> rest;
  rest.swap(held_);
  FeedFraming(rest, handler);
  if (hunting_ && !held_.empty()) ClearHeld();
}

void StreamAssembler::Gap(std::uint64_t missing, bool cut, MessageHandler& handler) {
  if (missing == 0) return;
  if (!hunting_ && skip_ > 0) {
    // Still passing over the rest of a message already lost: bytes missing
    // inside it cost nothing more.
    if (missing <= skip_) {
      skip_ -= missing;
      if (gap_pending_) gap_missing_ += missing;
      if (skip_ == 0) ReportGap(handler);
      return;
    }
    gap_missing_ += gap_pending_ ? missing : missing - skip_;
    skip_ = 0;
    gap_pending_ = true;
    hunting_ = true;
    return;
  }
  if (!hunting_ && held_.size() >= 4 && SaneSize(SizeField(held_))) {
    // The gap lies inside (or begins at the end of) a message of known size.
    const std::uint32_t size = SizeField(held_);
    const std::uint64_t rest = size - held_.size();
    if (cut) {
      message_frames_.swap(held_frames_);
      handler.OnCutMessage(held_, size, message_frames_);
    }
    else {
      gap_pending_ = true;
      gap_missing_ += std::min(missing, rest);
      gap_skipped_ += held_.size();
    }
    ClearHeld();
    if (missing < rest) {
      skip_ = rest - missing;  // framing resumes at the message's end
      return;
    }
    missing -= rest;
    if (missing == 0) {
      ReportGap(handler);
      return;
    }
  }
  // The head of the next message was lost: hunt behind the gap.
  gap_pending_ = true;
  gap_missing_ += missing;
  gap_skipped_ += held_.size();
  ClearHeld();
  ForgetSearch();
  hunting_ = true;
}

void StreamAssembler::Finish(MessageHandler& handler) {
  if (skip_ > 0) {
    skip_ = 0;
    ReportGap(handler);
    return;
  }
  if (!hunting_) return;
  gap_skipped_ += held_.size();
  ClearHeld();
  ForgetSearch();
  ReportGap(handler);
}

}  // namespace kesto
