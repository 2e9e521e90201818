#include "platform/clock.h"

#include <windows.h>

namespace velkora::platform {

namespace {

// FILETIME counts 100-nanosecond steps from 1601; the readings count
// milliseconds from 1970, as on Linux.
constexpr int64_t kStepsPerMillisecond = 10000;
constexpr int64_t kMillisecondsFrom1601To1970 = 11644473600000;

}  // namespace

int64_t LocalWallClock::NowMilliseconds() {
  FILETIME utc{}, local{};
  ::GetSystemTimeAsFileTime(&utc);
  ::FileTimeToLocalFileTime(&utc, &local);
  const int64_t steps = static_cast<int64_t>(static_cast<uint64_t>(local.dwHighDateTime) << 32 | local.dwLowDateTime);
  return steps / kStepsPerMillisecond - kMillisecondsFrom1601To1970;
}

}  // namespace velkora::platform
