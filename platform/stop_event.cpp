#include "platform/stop_event.h"

// What both systems' stops do alike: the signal stop, and the stop each
// thread watches besides.
namespace velkora::platform {
namespace {

thread_local const StopEvent* watchedStop = nullptr;

}  // namespace

StopEvent& SignalStop() {
  static StopEvent stop;
  return stop;
}

WatchedStop::WatchedStop(const StopEvent& stop) : outer_(watchedStop) { watchedStop = &stop; }

WatchedStop::~WatchedStop() { watchedStop = outer_; }

const StopEvent* StopWatchedByThisThread() { return watchedStop; }

bool WatchedStopRaised() { return SignalStop().Raised() || (watchedStop && watchedStop->Raised()); }

}  // namespace velkora::platform
