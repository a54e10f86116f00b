#pragma once
// Time services: local wall-clock text of capture timestamps, and a steady clock.
#include <cstdint>
#include <string>

namespace kesto {

// "HH:MM:SS" of a Unix time in the local time zone (TZ applies).
std::string LocalClock(std::int64_t seconds);
// "YYYY-MM-DD HH:MM:SS" of a Unix time in the local time zone.
std::string LocalDateTime(std::int64_t seconds);

// The local time zone in force at a Unix time: its abbreviation ("UTC",
// "CET") and its offset east of UTC in seconds.
struct LocalZone {
  std::string name;
  std::int64_t offset_seconds = 0;
};
LocalZone LocalZoneAt(std::int64_t seconds);

// Milliseconds of a steady clock, for bounding the work of one loop pass.
std::int64_t SteadyMilliseconds();

}  // namespace kesto
