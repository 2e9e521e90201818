#pragma once

namespace velkora::platform {

// Whether standard error is a terminal (for a refreshed progress line).
bool StandardErrorIsTerminal();

// The system's code for the last failed write of a C stream (standard output
// on a full disk, a reader that went away), 0 when there is none since the
// last ClearStreamError: errno on Linux, the Windows code on Windows.
void ClearStreamError();
int LastStreamError();

}  // namespace velkora::platform
