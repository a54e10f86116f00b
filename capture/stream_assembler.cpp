#include "capture/stream_assembler.h"

#include <algorithm>

namespace kesto {
namespace {

constexpr std::size_t kHead = Framing::kHeadBytes;

}  // namespace

void StreamAssembler::ClearHeld() {
  held_.clear();
  held_frames_.clear();
  starts_.clear();
}

void StreamAssembler::DropFront(std::size_t n) {
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(n));
  std::size_t kept = 0;
  for (const std::size_t at : starts_)
    if (at >= n) starts_[kept++] = at - n;
  starts_.resize(kept);
}

void StreamAssembler::NoteHeldFrame(std::uint64_t frame) {
  if (held_frames_.empty() || held_frames_.back() != frame) held_frames_.push_back(frame);
}

std::uint32_t StreamAssembler::expected() const {
  return !hunting_ && held_.size() >= Framing::kSizeBytes ? framing_->SizeOf(held_) : 0;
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

std::ptrdiff_t StreamAssembler::TakeMessages(std::span<const std::uint8_t> bytes, const StreamPlace& place,
                                             MessageHandler& handler) {
  std::size_t at = 0;
  while (bytes.size() - at >= Framing::kSizeBytes) {
    const std::uint32_t size = framing_->SizeOf(bytes.subspan(at));
    if (!framing_->SaneSize(size)) return -1;
    if (bytes.size() - at < size) break;
    handler.OnMessage(place, bytes.subspan(at, size), std::span<const std::uint64_t>(&place.frame, 1));
    at += size;
  }
  return static_cast<std::ptrdiff_t>(at);
}

void StreamAssembler::ReportGap(const StreamPlace& at, MessageHandler& handler) {
  if (gap_pending_) handler.OnGap(at, gap_missing_, gap_skipped_);
  else if (inside_stream_ && gap_skipped_ > 0) handler.OnFramingProblem(at);  // the tail of a message before the capture
  gap_pending_ = false;
  inside_stream_ = false;
  gap_missing_ = 0;
  gap_skipped_ = 0;
}

void StreamAssembler::ForgetSearch() {
  scanned_ = 0;
  open_.clear();
}

bool StreamAssembler::Hunt(const StreamPlace& place, MessageHandler& handler, bool at_end) {
  // A candidate is taken when the chain of heads its size leads to holds
  // kConfirmingHeads plausible heads in a row, or lands exactly on the end of
  // the held bytes after two heads, or after one when the candidate begins a
  // segment (a message sent on its own). Runs of zeros and record values
  // look like heads now and then; they rarely chain. A candidate whose chain
  // runs past the held bytes stays open for later, but a later confirmed
  // candidate is taken first: nothing is printed from a head that what
  // follows it has not confirmed.
  // Positions already found implausible or broken stay so: each search goes
  // on from where the last one stopped, besides the open candidates.
  constexpr int kConfirmingHeads = 3;
  enum class Chain { Confirmed, Open, Broken };
  const std::span<const std::uint8_t> bytes(held_);
  const auto plausible = [&](std::size_t at) {
    const auto head = bytes.subspan(at).first<kHead>();
    return framing_->Plausible(head) && (framing_->registry == nullptr || framing_->NamesListedValues(head));
  };
  const auto starts_segment = [&](std::size_t at) {
    return std::find(starts_.begin(), starts_.end(), at) != starts_.end();
  };
  // The records of a block repeat at one stride, and their time counter
  // (seconds, then milliseconds) can read as the size and the data type of a
  // head: such a chain has one size and a data type that counts on by one
  // step from head to head (the records the size spans). Three messages in a
  // row do not. A candidate that a head of its own size but another data
  // type, one size before it, leads to lies in such a block too.
  const auto data_type = [&](std::size_t at) { return Framing::DataTypeOf(bytes.subspan(at)); };
  const auto chain = [&](std::size_t at) {
    std::size_t head = at;
    const std::uint32_t size = framing_->SizeOf(bytes.subspan(at));
    if (at >= size && plausible(at - size) && framing_->SizeOf(bytes.subspan(at - size)) == size &&
        data_type(at - size) != data_type(at))
      return Chain::Broken;
    std::uint32_t type = static_cast<std::uint32_t>(data_type(at));
    bool one_size = true;
    bool counting = true;
    std::uint32_t step = 0;
    const auto confirmed = [&](int heads) {
      return heads >= 3 && one_size && counting ? Chain::Broken : Chain::Confirmed;
    };
    for (int heads = 0;;) {
      if (head == bytes.size())  // ends exactly where the held bytes end
        return heads >= 2 || at_end || starts_segment(at) ? confirmed(heads) : Chain::Open;
      if (head + kHead > bytes.size()) return Chain::Open;
      if (head != at) {
        if (!plausible(head)) return Chain::Broken;
        one_size = one_size && framing_->SizeOf(bytes.subspan(head)) == size;
        const std::uint32_t next_type = static_cast<std::uint32_t>(data_type(head));
        if (head == at + size) step = next_type - type;
        counting = counting && step != 0 && next_type - type == step;
        type = next_type;
      }
      if (++heads >= kConfirmingHeads) return confirmed(heads);
      head += framing_->SizeOf(bytes.subspan(head));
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
    DropFront(found);
    starts_.clear();
    ForgetSearch();
    hunting_ = false;
    ReportGap(place, handler);
    return true;
  }
  // Keep the bytes from the first open candidate, or the last few that
  // cannot hold a head yet.
  const std::size_t keep = still_open.empty() ? scanned_ : std::min(still_open.front(), scanned_);
  gap_skipped_ += keep;
  DropFront(keep);
  scanned_ -= keep;
  for (std::size_t& at : still_open) at -= keep;
  open_ = std::move(still_open);
  return false;
}

void StreamAssembler::FeedFraming(std::span<const std::uint8_t> bytes, const StreamPlace& at,
                                  MessageHandler& handler) {
  if (!held_.empty()) {
    // Complete the partial message first, from as many bytes as it still needs.
    constexpr std::size_t kSizeBytes = Framing::kSizeBytes;
    if (held_.size() < kSizeBytes) {
      const std::size_t head = std::min<std::size_t>(kSizeBytes - held_.size(), bytes.size());
      held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
      NoteHeldFrame(at.frame);
      bytes = bytes.subspan(head);
      if (held_.size() < kSizeBytes) return;
    }
    const std::uint32_t size = framing_->SizeOf(held_);
    if (!framing_->SaneSize(size)) {
      ClearHeld();
      ForgetSearch();
      handler.OnFramingProblem(at);
      hunting_ = true;  // the rest of this payload is dropped; the next one is searched for a head
      return;
    }
    // Room for the whole message at once when these bytes complete it: kept
    // for the messages that follow. A message still incomplete takes only
    // the room of its bytes, so that connections stopped inside long
    // messages hold what they carried, not what they announced.
    const std::size_t take = std::min<std::size_t>(size - held_.size(), bytes.size());
    const std::size_t room = held_.size() + take == size ? size : held_.size() + take;
    if (held_.capacity() < room) held_.reserve(room);
    held_.insert(held_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
    if (take > 0) NoteHeldFrame(at.frame);
    bytes = bytes.subspan(take);
    if (held_.size() < size) return;
    handler.OnMessage(at, held_, held_frames_);
    ClearHeld();
  }
  // Whole messages are decoded straight from the payload, however large it
  // is; only the tail of a partial message is copied.
  const std::ptrdiff_t used = TakeMessages(bytes, at, handler);
  if (used < 0) {
    ClearHeld();
    ForgetSearch();
    handler.OnFramingProblem(at);
    hunting_ = true;
    return;
  }
  const auto tail = bytes.subspan(static_cast<std::size_t>(used));
  if (tail.size() > kBufferSize) {
    handler.OnOverflow(at);
    return;
  }
  held_.assign(tail.begin(), tail.end());
  held_frames_.clear();
  if (!held_.empty()) held_frames_.push_back(at.frame);
  // A direction keeps the space of its longest message, so that a stream of
  // long messages is collected without a heap allocation per message; space
  // beyond the largest message there is is given back once nothing is held.
  // A closed direction gives all of it back (Release).
  const std::size_t kept_capacity = framing_->kMaxSize;
  if (held_.empty() && held_.capacity() > kept_capacity) std::vector<std::uint8_t>().swap(held_);
}

void StreamAssembler::Feed(std::span<const std::uint8_t> bytes, const StreamPlace& at, MessageHandler& handler) {
  if (skip_ > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
    bytes = bytes.subspan(n);
    skip_ -= n;
    if (gap_pending_) gap_skipped_ += n;
    if (skip_ > 0) return;
    ReportGap(at, handler);  // framing resumes at the end of the message the gap cut
  }
  if (bytes.empty()) return;
  if (!hunting_) {
    FeedFraming(bytes, at, handler);
    return;
  }
  // Hunting: hold the bytes until a head is confirmed. A candidate's size
  // is at most 30000, so the bytes held stay below that plus one head.
  if (held_.size() + bytes.size() > kBufferSize) {
    const std::size_t drop = held_.size() + bytes.size() - kBufferSize;
    const std::size_t from_held = std::min(drop, held_.size());
    DropFront(from_held);
    gap_skipped_ += drop;
    bytes = bytes.subspan(drop - from_held);
    ForgetSearch();
  }
  if (!bytes.empty()) starts_.push_back(held_.size());
  held_.insert(held_.end(), bytes.begin(), bytes.end());
  if (!Hunt(at, handler)) return;
  // Framing resumed at the front of the held bytes.
  std::vector<std::uint8_t> rest;
  rest.swap(held_);
  FeedFraming(rest, at, handler);
  if (hunting_ && !held_.empty()) ClearHeld();
}

void StreamAssembler::HuntAtEnd(const StreamPlace& at, MessageHandler& handler) {
  if (!hunting_ || held_.empty()) return;
  ForgetSearch();
  if (!Hunt(at, handler, true)) return;
  // Framing resumed at the front of the held bytes: what is whole of them is
  // decoded; a message they end inside of stays held.
  std::vector<std::uint8_t> rest;
  rest.swap(held_);
  FeedFraming(rest, at, handler);
}

void StreamAssembler::Gap(std::uint64_t missing, bool cut, const StreamPlace& at, MessageHandler& handler) {
  if (missing == 0) return;
  // Nothing more follows the bytes held while hunting: a head whose size
  // leads exactly to their end is taken before they are given up.
  HuntAtEnd(at, handler);
  if (!hunting_ && skip_ > 0) {
    // Still passing over the rest of a message already lost: bytes missing
    // inside it cost nothing more.
    if (missing <= skip_) {
      skip_ -= missing;
      if (gap_pending_) gap_missing_ += missing;
      if (skip_ == 0) ReportGap(at, handler);
      return;
    }
    gap_missing_ += gap_pending_ ? missing : missing - skip_;
    skip_ = 0;
    gap_pending_ = true;
    hunting_ = true;
    return;
  }
  if (!hunting_ && held_.size() >= Framing::kSizeBytes && framing_->SaneSize(framing_->SizeOf(held_))) {
    // The gap lies inside (or begins at the end of) a message of known size.
    const std::uint32_t size = framing_->SizeOf(held_);
    const std::uint64_t rest = size - held_.size();
    if (cut) {
      handler.OnCutMessage(at, held_, size, held_frames_);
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
      ReportGap(at, handler);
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

void StreamAssembler::Finish(const StreamPlace& at, MessageHandler& handler) {
  if (skip_ > 0) {
    skip_ = 0;
    ReportGap(at, handler);
    return;
  }
  if (!hunting_) return;
  HuntAtEnd(at, handler);
  if (!hunting_) return;
  gap_skipped_ += held_.size();
  ClearHeld();
  ForgetSearch();
  ReportGap(at, handler);
}

}  // namespace kesto
