#include "platform/terminal.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace velkora::platform {

// The refreshed progress line steers the cursor with terminal sequences; a
// console that does not take them (before Windows 10) shows no progress line
// rather than their characters.
bool StandardErrorIsTerminal() {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(error, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         ::SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The C library keeps the system's code of its last failed call in _doserrno.
void ClearStreamError() {
  errno = 0;
  _doserrno = 0;
}

int LastStreamError() { return static_cast<int>(_doserrno); }

}  // namespace velkora::platform
