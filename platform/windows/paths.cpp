#include "platform/paths.h"

#include <windows.h>

#include <vector>

#include "platform/windows/wide_text.h"

namespace velkora::platform {

const bool kBackslashSeparatesFolders = true;
const char kFolderSeparators[] = "\\/:";

namespace {

// The attributes of what a link leads to, read through a handle of it.
DWORD AttributesFollowingLinks(const std::wstring& path) {
  const HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
  ::CloseHandle(handle);
  return known ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

bool DeviceOpens(const std::wstring& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(handle);
  return true;
}

}  // namespace

PathKind PathKindOf(const std::string& path, FollowLinks follow) {
  const std::wstring wide = WideFromUtf8(path);
  if (IsDeviceNamespacePath(path)) return DeviceOpens(wide) ? PathKind::BlockDevice : PathKind::Missing;
  DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (follow == FollowLinks::No) return PathKind::SymbolicLink;
    attributes = AttributesFollowingLinks(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
  return PathKind::RegularFile;
}

int WriteAccessError(const std::string& path) {
  // Windows cannot be asked about rights without an open; an open for writing
  // that does nothing and closes again changes nothing.
  const HANDLE handle = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
  ::CloseHandle(handle);
  return 0;
}

bool IsInDeviceFolder(const std::string& path) { return IsDeviceNamespacePath(path); }

// NTFS and FAT keep a new name with the folder's own writes; there is no
// handle of a folder to flush for it.
int SyncParentDirectory(const std::string&) { return 0; }

std::string AbsoluteFormOf(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  const DWORD length = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::vector<wchar_t> full(length);
  const DWORD written = ::GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return path;
  return Utf8FromWide(std::wstring_view(full.data(), written));
}

}  // namespace velkora::platform
