/*
 * Keeps a file open under a handle that lets others read it but not change it, for as long as the
 * object lives. Both factories return either a live object with error 0 or a null pointer with a
 * system error code, apart from the code for links and other things that are not plain files.
 * Replacing or removing the file has to close that handle first, because the handle itself shuts
 * out renames and deletes. The stored path is therefore what the methods use to find the file
 * again.
 */
#include "platform/held_file.h"

#include <windows.h>

#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/windows/wide_text.h"

namespace velkora::platform {

namespace {

int LastError() { return static_cast<int>(::GetLastError()); }

// Others may read the file while we hold it, never write, rename or remove it.
HANDLE OpenHeld(const std::wstring& path, DWORD creation) {
  return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, creation,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The handle was opened on a reparse point itself, not on what it leads to, so a link shows its
// own attribute here and is turned down.
bool IsPlainFile(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace

// Has no destructor that closes: until a HeldFile owns the parts, each early return must call
// Close itself. Close may be called repeatedly, since it resets the handle.
struct HeldFile::Parts {
  std::string path;
  HANDLE file = INVALID_HANDLE_VALUE;
  void Close() {
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
};

HeldFile::HeldFile(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

HeldFile::~HeldFile() { parts_->Close(); }

HeldFileOpen HeldFile::OpenExisting(const std::string& path) {
  auto parts = std::make_unique<Parts>();
  parts->path = path;
  parts->file = OpenHeld(WideFromUtf8(path), OPEN_EXISTING);
  if (parts->file == INVALID_HANDLE_VALUE) return {nullptr, LastError()};
  if (!IsPlainFile(parts->file)) {
    parts->Close();
    return {nullptr, kErrorLinkOnTheWay};
  }
  return {std::unique_ptr<HeldFile>(new HeldFile(std::move(parts))), 0};
}

HeldFileOpen HeldFile::CreateNew(const std::string& path, const std::string& bytes) {
  auto parts = std::make_unique<Parts>();
  parts->path = path;
  parts->file = OpenHeld(WideFromUtf8(path), CREATE_NEW);
  if (parts->file == INVALID_HANDLE_VALUE) return {nullptr, LastError()};
  // Owned before the first write, so that every way out below closes the handle.
  std::unique_ptr<HeldFile> held(new HeldFile(std::move(parts)));
  DWORD written = 0;
  int error = 0;
  if (!::WriteFile(held->parts_->file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    error = LastError();
  else if (written != bytes.size())
    error = ERROR_DISK_FULL;
  if (error == 0 && !::FlushFileBuffers(held->parts_->file)) error = LastError();
  if (error == 0) return {std::move(held), 0};
  held->Remove();
  return {nullptr, error};
}

std::optional<std::string> HeldFile::ReadAll(size_t maxBytes) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(parts_->file, &size) || static_cast<uint64_t>(size.QuadPart) > maxBytes) return std::nullopt;
  std::string content(static_cast<size_t>(size.QuadPart), '\0');
  // The zero offset makes the read begin at the start of the file, wherever an earlier write left
  // the file pointer.
  OVERLAPPED at{};
  DWORD read = 0;
  if (!content.empty() && !::ReadFile(parts_->file, content.data(), static_cast<DWORD>(content.size()), &read, &at))
    return std::nullopt;
  content.resize(read);
  return content;
}

// Windows renames nothing over a file held open: the file is let go for the
// moment of the rename and held again at once.
int HeldFile::Replace(const std::string& bytes) {
  parts_->Close();
  const int error = ReplaceSmallFile(parts_->path, bytes);
  // Held again even when the replacement failed; that earlier error is the one reported.
  parts_->file = OpenHeld(WideFromUtf8(parts_->path), OPEN_EXISTING);
  if (error != 0) return error;
  return parts_->file == INVALID_HANDLE_VALUE ? LastError() : 0;
}

// The replacement is written under one fixed name beside the file (see
// ReplaceSmallFile); one left there would refuse every later replacement.
void HeldFile::RemoveLeftovers() {
  const std::wstring leftover = WideFromUtf8(parts_->path) + L".new";
  const DWORD attributes = ::GetFileAttributesW(leftover.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) == 0)
    ::DeleteFileW(leftover.c_str());
}

void HeldFile::Remove() {
  parts_->Close();
  ::DeleteFileW(WideFromUtf8(parts_->path).c_str());
}

}  // namespace velkora::platform
