/*
 * Breaks Unix seconds down with localtime_r, which fills a caller's struct and so shares no static
 * buffer, and falls back to fixed epoch-like text or UTC when that fails.
 */
#include "platform/clock.h"

#include <time.h>

namespace kesto {

std::string LocalClock(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return "00:00:00";
  char text[16];
  const std::size_t n = strftime(text, sizeof text, "%H:%M:%S", &local);
  return std::string(text, n);
}

std::string LocalDateTime(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return "1970-01-01 00:00:00";
  char text[32];
  const std::size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, n);
}

LocalZone LocalZoneAt(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return {"UTC", 0};
  return {local.tm_zone != nullptr ? local.tm_zone : "", local.tm_gmtoff};
}

std::int64_t SteadyMilliseconds() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Nanoseconds are cut, not rounded: 2 s and 345678901 ns give 2345. The origin is arbitrary, so
  // just differences between readings mean something.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace kesto
