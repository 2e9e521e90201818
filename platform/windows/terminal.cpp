#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/windows/wide_text.h"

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

bool WriteText(std::FILE* stream, std::string_view text) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  // What the stream still holds goes first, so that the order stays.
  if (std::fflush(stream) != 0) return false;
  const std::wstring wide = WideFromUtf8(text);
  for (size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    // Consoles take a limited amount per call.
    const auto piece = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
    if (!::WriteConsoleW(handle, wide.data() + done, piece, &written, nullptr) || written == 0) {
      _doserrno = static_cast<unsigned long>(::GetLastError());
      return false;
    }
    done += written;
  }
  return true;
}

}  // namespace velkora::platform
