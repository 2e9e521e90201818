/*
 * Reads environment values and small files, replaces a small file whole, makes folders and tests
 * whether a file can be created. Paths come in as UTF-8 and are widened for the system's calls.
 * What reads reports failure by an empty result; what changes the disk returns 0 or a Windows
 * error code.
 */
#include "platform/desktop.h"

#include <windows.h>

#include <vector>

#include "platform/windows/wide_text.h"

namespace velkora::platform {
namespace {

int LastError() { return static_cast<int>(::GetLastError()); }

// Only a plain file of ours is ever replaced or emptied: a folder, a link (a
// reparse point) or a device under the name stays as it is.
bool IsPlainFileOrMissing(const std::wstring& path) {
  // Any failure to read the attributes counts as missing; the steps that follow then report their
  // own error.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes == INVALID_FILE_ATTRIBUTES ||
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0;
}

int WriteAll(HANDLE handle, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr))
      return LastError();
    // A write that succeeds but moves nothing would repeat for ever.
    if (written == 0) return ERROR_DISK_FULL;
    done += written;
  }
  return 0;
}

}  // namespace

std::optional<std::string> EnvironmentValue(const std::string& name) {
  const std::wstring wide = WideFromUtf8(name);
  // Without a buffer the call counts the final zero too: "abc" gives 4 here and 3 from the second
  // call. A variable that is set but empty gives 1, so it differs from one that is not set.
  const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (length == 0) return std::nullopt;
  std::vector<wchar_t> value(length);
  const DWORD written = ::GetEnvironmentVariableW(wide.c_str(), value.data(), length);
  // The value grew between the two calls, and this is the size it now needs.
  if (written >= length) return std::nullopt;
  return Utf8FromWide(std::wstring_view(value.data(), written));
}

std::string OperatingSystemName() { return "Windows"; }

std::optional<std::string> ReadSmallFile(const std::string& path, size_t maxBytes) {
  // Sharing reads alone makes the open fail while another program holds the file for writing.
  const HANDLE handle = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> content;
  LARGE_INTEGER size{};
  if (::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileSizeEx(handle, &size) &&
      static_cast<uint64_t>(size.QuadPart) <= maxBytes) {
    // Sized for the whole file, then cut to what was really read. An empty file gives an empty
    // text, not nullopt.
    content.emplace(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!content->empty() && !::ReadFile(handle, content->data(), static_cast<DWORD>(content->size()), &read, nullptr))
      content.reset();
    else
      content->resize(read);
  }
  ::CloseHandle(handle);
  return content;
}

// Unlike ReadSmallFile this also takes pipes, which have no size to ask for, so it reads in blocks
// and checks the limit as it goes.
NamedFileContent ReadNamedFile(const std::string& path, size_t maxBytes) {
  NamedFileContent read;
  const HANDLE handle = ::CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return read;
  const DWORD type = ::GetFileType(handle);
  LARGE_INTEGER size{};
  if (type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) {
    ::CloseHandle(handle);
    return read;
  }
  if (type == FILE_TYPE_DISK && ::GetFileSizeEx(handle, &size) && static_cast<uint64_t>(size.QuadPart) > maxBytes) {
    ::CloseHandle(handle);
    read.tooLarge = true;
    return read;
  }
  std::string content;
  std::vector<char> block(size_t{1} << 16);
  for (;;) {
    DWORD got = 0;
    // A pipe whose writer has gone has ended, as a file at its end.
    const bool ok = ::ReadFile(handle, block.data(), static_cast<DWORD>(block.size()), &got, nullptr);
    if (!ok && ::GetLastError() != ERROR_BROKEN_PIPE) break;
    // A pipe that has ended arrives here too, with nothing read; only at this point is the content
    // handed over, so a failed read never passes for a short file.
    if (got == 0) {
      read.content = std::move(content);
      break;
    }
    // Checked before appending, so the text never outgrows the limit: with 100000 allowed, a first
    // block of 65536 is kept and a second one is refused.
    if (content.size() + got > maxBytes) {
      read.tooLarge = true;
      break;
    }
    content.append(block.data(), got);
  }
  ::CloseHandle(handle);
  return read;
}

int ReplaceSmallFile(const std::string& path, const std::string& bytes) {
  const std::wstring target = WideFromUtf8(path);
  if (!IsPlainFileOrMissing(target)) return ERROR_FILE_EXISTS;
  // Written beside it and moved over it, so a reader sees the old or the new value.
  const std::wstring temporary = target + L".new";
  // CREATE_NEW fails if the ".new" name is taken, and the early return below leaves that file
  // alone, as it was not made here.
  const HANDLE handle =
      ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  int error = WriteAll(handle, bytes);
  // The bytes go to the medium before the move gives them the real name. The handle, opened
  // without sharing, must be closed before that move or it would block it.
  if (error == 0 && !::FlushFileBuffers(handle)) error = LastError();
  ::CloseHandle(handle);
  if (error == 0 &&
      !::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = LastError();
  if (error != 0) ::DeleteFileW(temporary.c_str());
  return error;
}

int MakeFolders(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  // Makes each folder from the top down: "C:\a\b" is cut to "C:", "C:\a" and at last the whole
  // path. The search starts at 1 so that a leading separator does not give an empty name.
  for (size_t separator = wide.find_first_of(L"\\/", 1);; separator = wide.find_first_of(L"\\/", separator + 1)) {
    const std::wstring folder = wide.substr(0, separator);
    // "C:" and the names of a share are no folders to make.
    const bool made = folder.empty() || folder.back() == L':' || ::CreateDirectoryW(folder.c_str(), nullptr) ||
                      ::GetLastError() == ERROR_ALREADY_EXISTS || ::GetLastError() == ERROR_ACCESS_DENIED;
    // A parent that exists may still answer "access denied", so that is passed over; whether the
    // whole path is a folder at the end decides.
    if (!made) return LastError();
    if (separator == std::wstring::npos) return FolderExists(path) ? 0 : ERROR_PATH_NOT_FOUND;
  }
}

bool FolderExists(const std::string& path) {
  if (path.empty()) return false;
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the file and deletes it again, so 0 says that it worked just now; the name is not
// reserved.
int CheckFileCanBeCreated(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  if (IsDeviceNamespacePath(path)) return ERROR_FILE_EXISTS;
  // CREATE_NEW: a name that is taken stays as it is.
  const HANDLE handle =
      ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastError();
  ::CloseHandle(handle);
  ::DeleteFileW(wide.c_str());
  return 0;
}

}  // namespace velkora::platform
