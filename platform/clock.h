#pragma once
#include <cstdint>

namespace velkora::platform {

// Milliseconds of local wall-clock time. The copy job measures its block
// timing with it; tests hand the job a clock of their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t NowMilliseconds() = 0;
};

// The local date and time, in milliseconds since the epoch of local time.
class LocalWallClock final : public Clock {
 public:
  int64_t NowMilliseconds() override;
};

}  // namespace velkora::platform
