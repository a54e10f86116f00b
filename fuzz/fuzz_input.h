#pragma once
// The fuzz target's input: two bytes of settings, then captured frames, each
// as a record of a 2-byte little-endian frame length, a 2-byte time step and
// the frame's bytes. A time step with its top bit set counts whole seconds,
// otherwise units of 16 microseconds. A frame length with its top bit set
// (the length is the low 15 bits) is followed by 2 more bytes: how many
// bytes the snapshot length cut off the frame.
//
// Settings byte 0: bit 0 network lines, bits 1-2 detail level (0 and 1 LOW,
// 2 HIGH, 3 MAX), bit 3 measurements, bit 4 reflector positions, bit 5 log
// file, bits 6-7 the link type (Ethernet, raw IP, Linux cooked v1, v2).
// Byte 1: bit 0 live mode, bit 1 port 800 too, bit 2 every port, bit 3 a
// small flow table (eviction and byte caps reached early).
#include <cstdint>
#include <span>
#include <vector>

namespace kesto::fuzz {

inline void AppendRecord(std::vector<std::uint8_t>& input, std::uint16_t time_step,
                         std::span<const std::uint8_t> frame, std::size_t cut = 0) {
  const std::size_t n = frame.size() > 0x7FFF ? 0x7FFF : frame.size();
  const std::size_t field = cut > 0 ? n | 0x8000 : n;
  input.push_back(static_cast<std::uint8_t>(field));
  input.push_back(static_cast<std::uint8_t>(field >> 8));
  input.push_back(static_cast<std::uint8_t>(time_step));
  input.push_back(static_cast<std::uint8_t>(time_step >> 8));
  if (cut > 0) {
    const std::size_t c = cut > 0xFFFF ? 0xFFFF : cut;
    input.push_back(static_cast<std::uint8_t>(c));
    input.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  input.insert(input.end(), frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace kesto::fuzz
