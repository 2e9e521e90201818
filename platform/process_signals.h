#pragma once

namespace velkora::platform {

// A program started with standard input, output or error closed would hand
// those numbers to the first files it opens, and then write its log into an
// image. Opens /dev/null on each of 0, 1 and 2 that is closed; call first.
void EnsureStandardDescriptorsOpen();
// Whether EnsureStandardDescriptorsOpen found 0, 1 or 2 closed: what stands
// there is no stream that anyone gave the program.
bool StandardDescriptorWasClosed(int descriptor);

// Ctrl-C, SIGTERM and SIGHUP only raise the signal stop (stop_event.h): the
// front end turns it into a stop request that the copy job honours between
// blocks, and every wait on a pipe ends with it at once.
void InstallStopSignalHandlers();
bool StopSignalReceived();
// A reader of the log that goes away (velkora ... | head) must not kill a copy
// half way: writes to a closed pipe then just fail.
void IgnoreBrokenPipes();
void ClearStopSignal();

// For a program that must give back what it holds whatever happens at the
// terminal it shares: Ctrl-C, the quit key and a closed terminal are ignored, and
// SIGTERM raises the stop flag and ends a wait in progress (EINTR) instead
// of the process, so that it can end in order.
void InstallOrderlyEndSignals();

}  // namespace velkora::platform
