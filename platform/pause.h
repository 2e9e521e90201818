#pragma once
// Waiting a moment before trying again: for what the system holds only
// briefly (a new volume that Explorer, Defender or the indexer has open, a
// drive opened by another program for an instant).
#include <cstdint>
#include <functional>

namespace velkora::platform {

// Waits this many milliseconds.
void PauseMilliseconds(int64_t milliseconds);

// The wait as a value, so that tests hand in one that only counts.
using Pause = std::function<void(int64_t milliseconds)>;

}  // namespace velkora::platform
