/*
 * SIGINT and SIGTERM only set a flag, which StopSignalReceived reports until ClearStopSignal
 * resets it.
 */
#include "platform/process_signals.h"

#include <csignal>

namespace velkora::platform {
namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int) { stopSignal = 1; }

}  // namespace

void InstallStopSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted calls such as read resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

bool StopSignalReceived() { return stopSignal != 0; }

void ClearStopSignal() { stopSignal = 0; }

}  // namespace velkora::platform
