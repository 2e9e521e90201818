#include "platform/controlling_terminal.h"

#include <windows.h>

#include "platform/process_signals.h"
#include "platform/windows/wide_text.h"

namespace velkora::platform {
namespace {

constexpr DWORD kStopCheckMilliseconds = 100;

HANDLE OpenConsole(const wchar_t* name, DWORD rights) {
  return ::CreateFileW(name, rights, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::unique_ptr<ControllingTerminal> ControllingTerminal::Open() {
  const HANDLE input = OpenConsole(L"CONIN$", GENERIC_READ | GENERIC_WRITE);
  if (input == INVALID_HANDLE_VALUE) return nullptr;
  const HANDLE output = OpenConsole(L"CONOUT$", GENERIC_READ | GENERIC_WRITE);
  DWORD mode = 0;
  // Without a console these names may still open (as under Wine) but are no
  // console: such a handle cannot answer a question.
  if (output == INVALID_HANDLE_VALUE || !::GetConsoleMode(input, &mode)) {
    ::CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
    return nullptr;
  }
  return std::unique_ptr<ControllingTerminal>(new ControllingTerminal(input, output));
}

ControllingTerminal::~ControllingTerminal() {
  ::CloseHandle(static_cast<HANDLE>(input_));
  ::CloseHandle(static_cast<HANDLE>(output_));
}

void ControllingTerminal::Write(const std::string& text) {
  // The console shows UTF-16 as it is, whatever its code page.
  const std::wstring wide = WideFromUtf8(text);
  size_t done = 0;
  while (done < wide.size()) {
    DWORD written = 0;
    if (!::WriteConsoleW(static_cast<HANDLE>(output_), wide.data() + done, static_cast<DWORD>(wide.size() - done),
                         &written, nullptr) ||
        written == 0)
      return;
    done += written;
  }
}

std::optional<std::string> ControllingTerminal::ReadLine() {
  const HANDLE input = static_cast<HANDLE>(input_);
  // A person who presses Ctrl-C at the question is heard at once: the wait
  // for the first key is short and checks the stop flag between its turns.
  for (;;) {
    if (StopSignalReceived()) return std::nullopt;
    if (::WaitForSingleObject(input, kStopCheckMilliseconds) == WAIT_OBJECT_0) break;
  }
  std::wstring line;
  wchar_t buffer[256];
  for (;;) {
    DWORD read = 0;
    if (!::ReadConsoleW(input, buffer, 256, &read, nullptr) || StopSignalReceived()) return std::nullopt;
    if (read == 0) return line.empty() ? std::nullopt : std::optional<std::string>(Utf8FromWide(line));
    line.append(buffer, read);
    const size_t end = line.find(L'\n');
    if (end != std::wstring::npos) {
      line.erase(end);
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      return Utf8FromWide(line);
    }
  }
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace velkora::platform
