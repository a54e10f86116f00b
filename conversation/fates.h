#pragma once
// What became of every command of a capture file, found by a pass over it
// that only frames and pairs, so that the pass that writes can put each
// command's fate on its own line without keeping output back.
//
// The finding pass may run on a thread of its own beside the writing pass.
// It records fates as it learns them (a fate may still change while its
// command waits, or while a guess that involves it is open) and publishes,
// now and then, a serial below which every fate is final. The writing pass
// takes the fates in the order of its commands and waits only for one not
// yet final. Storage is in segments that never move: the finding side
// writes only fates not yet published, the writing side reads only
// published ones, and frees the segments it has read past.
#include <array>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace kesto {

class Fates {
 public:
  static constexpr std::int64_t kUnanswered = INT64_MIN;
  struct Fate {
    std::uint64_t response_frame = 0;  // 0: none (yet)
    std::int64_t latency_us = 0;       // kUnanswered: it never got an answer
  };

  Fates() = default;
  ~Fates();
  Fates(const Fates&) = delete;
  Fates& operator=(const Fates&) = delete;

  // The finding side, on one thread.
  // The fate of command `serial` as far as known now.
  void Record(std::uint64_t serial, const Fate& fate);
  // Command `serial` waits again for its answer: what was recorded is void.
  void Forget(std::uint64_t serial);
  // Every command numbered below `serial` has its fate for good.
  void Publish(std::uint64_t final_below);
  // The pass ended: at the end of the capture (`complete`: every fate
  // recorded is final), or cut short (the fates not published stay unknown).
  void End(bool complete);

  // The writing side, on one other thread, in increasing serials: the fate
  // of `serial` once it is final. None: the finding pass never knew it
  // (it ended before it, or `interrupted` said to wait no more; that is
  // asked every few milliseconds while it waits).
  std::optional<Fate> Take(std::uint64_t serial, const std::function<bool()>& interrupted = {});
  // Whether the finding pass ended at the end of the capture (once Take
  // returned none).
  bool complete() const;

 private:
  // Segment k holds kFirst << k fates: few segments for any file, and
  // none is ever moved or grown.
  static constexpr unsigned kFirstBits = 12;
  static constexpr std::size_t kSegments = 64 - kFirstBits;
  struct Place {
    std::size_t segment;
    std::uint64_t offset;
  };
  static Place PlaceOf(std::uint64_t serial);
  Fate* Slot(std::uint64_t serial);

  std::array<std::atomic<Fate*>, kSegments> segments_{};
  // Finding side.
  std::uint64_t recorded_ = 0;   // one past the highest serial recorded
  std::uint64_t published_ = 0;
  // Writing side.
  std::uint64_t final_seen_ = 0;  // the last final_below_ it read
  std::size_t freed_ = 0;         // segments below it are freed

  std::atomic<std::uint64_t> final_below_{0};
  mutable std::mutex mutex_;
  std::condition_variable published_cv_;
  bool ended_ = false;
  bool complete_ = false;
};

}  // namespace kesto
