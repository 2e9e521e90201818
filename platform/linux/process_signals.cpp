#include "platform/process_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#include "platform/stop_event.h"

namespace velkora::platform {
namespace {

bool closedAtStart[3] = {false, false, false};
// Made before any handler can run: a signal handler must not construct it.
StopEvent* signalStop = nullptr;

// Raising the event also ends every wait on a descriptor, on any thread.
extern "C" void OnStopSignal(int) { signalStop->Raise(); }

}  // namespace

void InstallStopSignalHandlers() {
  signalStop = &SignalStop();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A closed terminal is one more way of asking the copy to stop.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  // Past the file size limit a write then fails with EFBIG, which the copy
  // reports like any write error, instead of the process being killed.
  std::signal(SIGXFSZ, SIG_IGN);
}

void EnsureStandardDescriptorsOpen() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closedAtStart[fd] = true;
    // open() takes the lowest free descriptor, which is this one.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) ::close(opened);
  }
}

bool StandardDescriptorWasClosed(int descriptor) {
  return descriptor >= 0 && descriptor <= 2 && closedAtStart[descriptor];
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

bool StopSignalReceived() { return SignalStop().Raised(); }

void ClearStopSignal() { SignalStop().Clear(); }

void InstallOrderlyEndSignals() {
  signalStop = &SignalStop();
  for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGPIPE}) std::signal(signal, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no restart: the wait for the next message ends
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace velkora::platform
