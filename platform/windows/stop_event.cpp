#include "platform/stop_event.h"

namespace velkora::platform {

// Windows reads and writes its endpoints without waiting on descriptors: the
// stop is the flag alone, asked between blocks.
StopEvent::StopEvent() = default;

StopEvent::~StopEvent() = default;

void StopEvent::Raise() { raised_.store(true, std::memory_order_release); }

void StopEvent::Clear() { raised_.store(false, std::memory_order_release); }
}  // namespace velkora::platform
