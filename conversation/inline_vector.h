#pragma once
// A vector of trivially copyable values whose first N live inside it: a
// container that mostly holds a value or two costs no allocation and no
// pointer to follow.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>

namespace kesto {

template <typename T, std::size_t N>
class InlineVector {
  static_assert(std::is_trivially_copyable_v<T> && N > 0);

 public:
  InlineVector() = default;
  InlineVector(const InlineVector& other) { *this = other; }
  InlineVector(InlineVector&& other) noexcept { *this = std::move(other); }
  InlineVector& operator=(const InlineVector& other) {
    if (this == &other) return *this;
    size_ = 0;
    Reserve(other.size_);
    std::copy_n(other.data(), other.size_, data());
    size_ = other.size_;
    return *this;
  }
  InlineVector& operator=(InlineVector&& other) noexcept {
    if (this == &other) return *this;
    if (other.heap_) {
      heap_ = std::move(other.heap_);
      capacity_ = other.capacity_;
    } else {
      heap_.reset();
      capacity_ = N;
      std::copy_n(other.inline_.data(), other.size_, inline_.data());
    }
    size_ = other.size_;
    other.size_ = 0;
    other.capacity_ = N;
    return *this;
  }

  T* data() { return heap_ ? heap_.get() : inline_.data(); }
  const T* data() const { return heap_ ? heap_.get() : inline_.data(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }

  void push_back(const T& value) {
    if (size_ == capacity_) Reserve(2 * capacity_);
    data()[size_++] = value;
  }
  // Puts `value` before the element at `at` (at most size()).
  void insert(std::size_t at, const T& value) {
    if (size_ == capacity_) Reserve(2 * capacity_);
    T* d = data();
    std::memmove(static_cast<void*>(d + at + 1), d + at, (size_ - at) * sizeof(T));
    d[at] = value;
    ++size_;
  }
  // Drops the first `n` elements (at most size()).
  void erase_front(std::size_t n) {
    T* d = data();
    std::memmove(static_cast<void*>(d), d + n, (size_ - n) * sizeof(T));
    size_ -= n;
  }
  // Keeps the space: the next values need no allocation.
  void clear() { size_ = 0; }

 private:
  void Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    auto bigger = std::make_unique_for_overwrite<T[]>(capacity);
    std::copy_n(data(), size_, bigger.get());
    heap_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<T[]> heap_;
  std::size_t size_ = 0;
  std::size_t capacity_ = N;
  std::array<T, N> inline_{};
};

}  // namespace kesto
