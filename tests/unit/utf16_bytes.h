#pragma once
// UTF-16 code units as the protocol carries them: little-endian, two bytes
// each, with no terminator added.
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kesto {

inline std::vector<std::uint8_t> Utf16Bytes(std::initializer_list<char16_t> units) {
  std::vector<std::uint8_t> bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<std::uint8_t>(u));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return bytes;
}

}  // namespace kesto
