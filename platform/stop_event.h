#pragma once
// A stop that waits can see. A copy runs on several threads, and any of them
// may wait on a slow descriptor (a pipe whose writer or reader stalls): each
// such wait watches the process's stop signals and the stop of the stage the
// thread works for, so that a stop ends it at once instead of when the other
// side moves again.
#include <atomic>

namespace velkora::platform {

class StopEvent {
 public:
  StopEvent();
  ~StopEvent();
  StopEvent(const StopEvent&) = delete;
  StopEvent& operator=(const StopEvent&) = delete;

  // Safe in a signal handler: a flag and one write to the event.
  void Raise();
  void Clear();
  bool Raised() const { return raised_.load(std::memory_order_acquire); }
#if !defined(_WIN32)
  // What a poll watches (platform/ only): readable while raised.
  int Descriptor() const { return fd_; }
#endif

 private:
  std::atomic<bool> raised_{false};
#if !defined(_WIN32)
  int fd_ = -1;
#endif
};

// The stop that SIGINT, SIGTERM and SIGHUP (a console's Ctrl-C on Windows) raise.
StopEvent& SignalStop();

// While one lives, the waits of the thread that made it end also when
// `stop` is raised: a stage's thread watches its pipeline's stop.
class WatchedStop {
 public:
  explicit WatchedStop(const StopEvent& stop);
  ~WatchedStop();
  WatchedStop(const WatchedStop&) = delete;
  WatchedStop& operator=(const WatchedStop&) = delete;

 private:
  const StopEvent* outer_;
};

// Whether a stop this thread watches is raised.
bool WatchedStopRaised();
// The stop this thread watches besides the signal stop, if any (platform/ only).
const StopEvent* StopWatchedByThisThread();

#if !defined(_WIN32)
enum class Readiness { Ready, Stopped };
// Waits until `fd` can be read (or, with `writing`, written) or a stop this
// thread watches is raised. A descriptor's end or error counts as ready: the
// transfer that follows reports it.
Readiness WaitForDescriptor(int fd, bool writing);
#endif

}  // namespace velkora::platform
