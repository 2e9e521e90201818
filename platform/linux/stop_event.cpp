/*
 * A stop is held twice: as an atomic flag for code that asks, and as an eventfd counter for code
 * asleep in poll. Raise sets both and Clear resets both. WaitForDescriptor sleeps on the caller's
 * descriptor together with the signal stop and the calling thread's own watched stop.
 */
#include "platform/stop_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace velkora::platform {

// Non-blocking, since Clear on a counter that is already zero would otherwise hang in read.
StopEvent::StopEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopEvent::~StopEvent() {
  if (fd_ >= 0) ::close(fd_);
}

void StopEvent::Raise() {
  raised_.store(true, std::memory_order_release);
  const uint64_t one = 1;
  // A full counter is raised already; nothing else can fail here.
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

void StopEvent::Clear() {
  raised_.store(false, std::memory_order_release);
  uint64_t count = 0;
  if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
}

Readiness WaitForDescriptor(int fd, bool writing) {
  const StopEvent* watchedStop = StopWatchedByThisThread();
  // poll skips an entry whose descriptor is negative, so -1 stands for no watched stop.
  pollfd watched[3] = {{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0},
                       {SignalStop().Descriptor(), POLLIN, 0},
                       {watchedStop ? watchedStop->Descriptor() : -1, POLLIN, 0}};
  while (true) {
    if (WatchedStopRaised()) return Readiness::Stopped;
    const int rc = ::poll(watched, 3, -1);
    if (rc < 0 && errno != EINTR) return Readiness::Ready;  // the transfer reports what is wrong
    if (rc > 0 && watched[0].revents != 0) return WatchedStopRaised() ? Readiness::Stopped : Readiness::Ready;
  }
}

}  // namespace velkora::platform
