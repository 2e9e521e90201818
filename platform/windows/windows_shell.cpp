#include "platform/windows_shell.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include "platform/windows/wide_text.h"

namespace velkora::platform {

void ShellOpen(const std::string& what) {
  ::ShellExecuteW(nullptr, L"open", WideFromUtf8(what).c_str(), nullptr, nullptr, SW_SHOW);
}

}  // namespace velkora::platform
