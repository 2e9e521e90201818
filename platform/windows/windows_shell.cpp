#include "platform/windows_shell.h"

#include <windows.h>
// After windows.h, whose types they use.
#include <shellapi.h>
#include <shlobj.h>

#include "platform/windows/wide_text.h"

namespace velkora::platform {

void ShellOpen(const std::string& what) {
  ::ShellExecuteW(nullptr, L"open", WideFromUtf8(what).c_str(), nullptr, nullptr, SW_SHOW);
}

std::string LocalApplicationDataFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return Utf8FromWide(folder);
}

}  // namespace velkora::platform
