#pragma once
#include <cstdio>
#include <string_view>

namespace velkora::platform {

// Whether standard error is a terminal (for a refreshed progress line).
bool StandardErrorIsTerminal();

// The system's code for the last failed write of a C stream (standard output
// on a full disk, a reader that went away), 0 when there is none since the
// last ClearStreamError: errno on Linux, the Windows code on Windows.
void ClearStreamError();
int LastStreamError();

// Writes UTF-8 text to a C stream; false when it could not be written. A
// Windows console is given the text as UTF-16 (WriteConsoleW): UTF-8 bytes
// written to it come out garbled on many consoles whatever its code page.
bool WriteText(std::FILE* stream, std::string_view text);

}  // namespace velkora::platform
