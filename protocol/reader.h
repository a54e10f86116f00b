#pragma once
// The one bounded reader through which every protocol field is loaded.
// Its limit is the message's own size: a field that does not lie wholly inside
// the message is never read; the read throws Truncated instead, which the
// decoder catches once per message and turns into the truncation line.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kesto {

struct Truncated {
  std::size_t needed;  // bytes the message would have needed for the read
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  bool Has(std::size_t offset, std::size_t length) const {
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }
  void Require(std::size_t offset, std::size_t length) const {
    if (!Has(offset, length)) throw Truncated{offset + length};
  }

  std::int32_t I32(std::size_t offset) const { return static_cast<std::int32_t>(Load<std::uint32_t>(offset)); }
  std::int16_t I16(std::size_t offset) const { return static_cast<std::int16_t>(Load<std::uint16_t>(offset)); }
  double F64(std::size_t offset) const {
    std::uint64_t bits = Load<std::uint64_t>(offset);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  float F32(std::size_t offset) const {
    std::uint32_t bits = Load<std::uint32_t>(offset);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // The raw bytes of a field, checked like any other read.
  std::span<const std::uint8_t> Bytes(std::size_t offset, std::size_t length) const {
    Require(offset, length);
    return bytes_.subspan(offset, length);
  }

 private:
  // Protocol integers and reals are little-endian.
  template <typename T>
  T Load(std::size_t offset) const {
    Require(offset, sizeof(T));
    T value = 0;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&value, bytes_.data() + offset, sizeof(T));
      return value;
    }
    for (std::size_t i = 0; i < sizeof(T); ++i)
      value |= static_cast<T>(static_cast<T>(bytes_[offset + i]) << (8 * i));
    return value;
  }

  std::span<const std::uint8_t> bytes_;
};

}  // namespace kesto
