#pragma once

namespace velkora::platform {

// Ctrl-C and SIGTERM only raise a flag; the front end turns it into a stop
// request that the copy job honours between blocks.
void InstallStopSignalHandlers();
bool StopSignalReceived();
// A reader of the log that goes away (velkora ... | head) must not kill a copy
// half way: writes to a closed pipe then just fail.
void IgnoreBrokenPipes();
void ClearStopSignal();

}  // namespace velkora::platform
