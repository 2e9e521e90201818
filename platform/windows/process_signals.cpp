#include "platform/process_signals.h"

#include <windows.h>

#include "platform/stop_event.h"

namespace velkora::platform {
namespace {

// Runs on a thread of its own. Ctrl-C and Ctrl-Break only raise the flag.
// Closing the console, logging off and shutting down end the process once
// the handler returns; waiting here gives the copy the few seconds the system
// allows to stop after its block and flush, and the process then ends by
// returning from main.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  SignalStop().Raise();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

void InstallStopSignalHandlers() {
  SignalStop();  // made before the handler's thread may ask for it
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

// Endpoints are opened by the system's own calls, never through C library
// descriptors, so a closed standard stream cannot be handed to an image.
void EnsureStandardDescriptorsOpen() {}

// A stream the program was not given has no handle: opening it fails by itself.
bool StandardDescriptorWasClosed(int) { return false; }

// A write to a pipe whose reader has gone fails with an error; Windows sends
// no signal for it.
void IgnoreBrokenPipes() {}

bool StopSignalReceived() { return SignalStop().Raised(); }

void ClearStopSignal() { SignalStop().Clear(); }

}  // namespace velkora::platform
