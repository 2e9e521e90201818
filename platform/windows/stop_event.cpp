#include "platform/stop_event.h"

namespace velkora::platform {
namespace {

thread_local const StopEvent* watchedStop = nullptr;

}  // namespace

// Windows reads and writes its endpoints without waiting on descriptors: the
// stop is the flag alone, asked between blocks.
StopEvent::StopEvent() = default;

StopEvent::~StopEvent() = default;

void StopEvent::Raise() { raised_.store(true, std::memory_order_release); }

void StopEvent::Clear() { raised_.store(false, std::memory_order_release); }

StopEvent& SignalStop() {
  static StopEvent stop;
  return stop;
}

WatchedStop::WatchedStop(const StopEvent& stop) : outer_(watchedStop) { watchedStop = &stop; }

WatchedStop::~WatchedStop() { watchedStop = outer_; }

bool WatchedStopRaised() { return SignalStop().Raised() || (watchedStop && watchedStop->Raised()); }

}  // namespace velkora::platform
