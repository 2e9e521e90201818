/*
 * Gives local wall-clock time in milliseconds by adding the zone's current offset to UTC: at
 * UTC+2, 7200 * 1000 = 7200000 is added.
 */
#include "platform/clock.h"

#include <chrono>
#include <ctime>

namespace velkora::platform {

int64_t LocalWallClock::NowMilliseconds() {
  const auto now = std::chrono::system_clock::now();
  const int64_t utcMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  return utcMs + static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

}  // namespace velkora::platform
