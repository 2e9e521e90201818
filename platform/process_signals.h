#pragma once

namespace velkora::platform {

// A program started with standard input, output or error closed would hand
// those numbers to the first files it opens, and then write its log into an
// image. Opens /dev/null on each of 0, 1 and 2 that is closed; call first.
void EnsureStandardDescriptorsOpen();

// Ctrl-C, SIGTERM and SIGHUP only raise a flag; the front end turns it into a stop
// request that the copy job honours between blocks.
void InstallStopSignalHandlers();
bool StopSignalReceived();
// A reader of the log that goes away (velkora ... | head) must not kill a copy
// half way: writes to a closed pipe then just fail.
void IgnoreBrokenPipes();
void ClearStopSignal();

}  // namespace velkora::platform
