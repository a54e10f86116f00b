/*
 * Hands command fates from a finding thread to a writing thread through segments that double in
 * size and never move. Record and Forget edit slots, then Publish or End raises the limit below
 * which Take may read them. Take caches that limit, sleeps only when its serial reaches it, and
 * frees segments it has passed.
 */
#include "conversation/fates.h"

#include <bit>
#include <chrono>

namespace kesto {

Fates::~Fates() {
  for (std::atomic<Fate*>& segment : segments_) delete[] segment.load(std::memory_order_relaxed);
}

Fates::Place Fates::PlaceOf(std::uint64_t serial) {
  // Adding 4096 makes the top bit name the segment: serial 5000 becomes 9096, so segment 1, offset
  // 904.
  const std::uint64_t shifted = serial + (std::uint64_t{1} << kFirstBits);
  const auto segment = static_cast<std::size_t>(std::bit_width(shifted) - 1 - kFirstBits);
  return Place{segment, shifted - (std::uint64_t{1} << (segment + kFirstBits))};
}

Fates::Fate* Fates::Slot(std::uint64_t serial) {
  const Place place = PlaceOf(serial);
  Fate* segment = segments_[place.segment].load(std::memory_order_relaxed);
  if (segment == nullptr) {
    segment = new Fate[std::size_t{1} << (place.segment + kFirstBits)]();
    segments_[place.segment].store(segment, std::memory_order_release);
  }
  return segment + place.offset;
}

void Fates::Record(std::uint64_t serial, const Fate& fate) {
  *Slot(serial) = fate;
  if (serial >= recorded_) recorded_ = serial + 1;
}

void Fates::Forget(std::uint64_t serial) {
  // A serial past the highest recorded has nothing to void, so no segment is allocated for it.
  if (serial < recorded_) *Slot(serial) = Fate{};
}

void Fates::Publish(std::uint64_t final_below) {
  if (final_below <= published_) return;
  published_ = final_below;
  {
    // Storing under the mutex keeps the notify from falling between Take's check and its sleep.
    const std::lock_guard lock(mutex_);
    final_below_.store(final_below, std::memory_order_release);
  }
  published_cv_.notify_one();
}

void Fates::End(bool complete) {
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
    complete_ = complete;
    // Guarded so that the limit never moves back below what was published.
    if (complete && recorded_ > published_) final_below_.store(recorded_, std::memory_order_release);
  }
  published_cv_.notify_one();
}

bool Fates::complete() const {
  const std::lock_guard lock(mutex_);
  return ended_ && complete_;
}

std::optional<Fates::Fate> Fates::Take(std::uint64_t serial, const std::function<bool()>& interrupted) {
  if (serial >= final_seen_) {
    final_seen_ = final_below_.load(std::memory_order_acquire);
    if (serial >= final_seen_) {
      std::unique_lock lock(mutex_);
      const auto ready = [&] { return final_below_.load(std::memory_order_acquire) > serial || ended_; };
      while (!ready()) {
        published_cv_.wait_for(lock, std::chrono::milliseconds(20), ready);
        // Runs with the mutex held, so `interrupted` must not call Publish, End or complete.
        if (!ready() && interrupted && interrupted()) return std::nullopt;
      }
      final_seen_ = final_below_.load(std::memory_order_acquire);
      if (serial >= final_seen_) return std::nullopt;  // ended before it
    }
  }
  // The segments wholly below the serial are read past: freed.
  const Place place = PlaceOf(serial);
  // Exchanging in null keeps the destructor from deleting the segment again.
  for (; freed_ < place.segment; ++freed_) delete[] segments_[freed_].exchange(nullptr, std::memory_order_acquire);
  const Fate* segment = segments_[place.segment].load(std::memory_order_acquire);
  return segment != nullptr ? segment[place.offset] : Fate{};
}

}  // namespace kesto
