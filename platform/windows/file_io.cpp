#include "platform/file_io.h"

#include "platform/held_file.h"

#include <windows.h>
// The system names its own DeleteFileW so; ours is platform::DeleteFile.
#undef DeleteFile

#include <algorithm>
#include <cstring>

#include "platform/device_control.h"
#include "platform/errors.h"
#include "platform/pause.h"
#include "platform/windows/wide_text.h"

namespace velkora::platform {
namespace {

// ReadFile and WriteFile count in 32 bits; this many bytes per call are whole
// sectors of any drive.
constexpr int64_t kLargestSingleTransfer = 0x7ffff000;
constexpr size_t kGeometrySize = 24;  // DISK_GEOMETRY
constexpr size_t kBytesPerSectorOffset = 20;
constexpr size_t kLengthInfoSize = 8;     // GET_LENGTH_INFORMATION
constexpr size_t kDeviceNumberSize = 12;  // STORAGE_DEVICE_NUMBER
// Opening again what another program holds unshared: every so often, for about a second.
constexpr int64_t kSharingRetryMs = 100;
constexpr int kSharingRetries = 10;

DWORD RightsOf(Access access, Creation creation) {
  DWORD rights = 0;
  switch (access) {
    case Access::Read: rights = GENERIC_READ; break;
    case Access::Write: rights = GENERIC_WRITE; break;
    case Access::ReadWrite: rights = GENERIC_READ | GENERIC_WRITE; break;
  }
  // A new image file that got nothing is removed through its own handle, and
  // so is a file taken over as a target once the copy has emptied it.
  if (creation != Creation::OpenExisting) rights |= DELETE;
  return rights;
}

// What others may do while we hold an endpoint: read what we only read, and
// read an image file we write (so that it can be opened again without the
// system's cache to read it back); never write what we write, so no one
// changes a target under the copy, and nothing at all with a drive we write,
// so that a second copy to it fails when it opens it.
DWORD SharingOf(const std::string& path, Access access) {
  if (access == Access::Read) return FILE_SHARE_READ;
  return IsDeviceNamespacePath(path) ? 0 : FILE_SHARE_READ;
}
// Reads without the system's cache are whole sectors into aligned memory;
// this many bytes are whole sectors of any drive.
constexpr int64_t kUncachedAlignment = AlignedBuffer::kAlignment;
constexpr int64_t kUncachedPiece = 4 << 20;

int64_t LittleEndian(const std::vector<uint8_t>& area, size_t offset, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = value << 8 | area[offset + i];
  return static_cast<int64_t>(value);
}

EndpointIdentity FileIdentity(const BY_HANDLE_FILE_INFORMATION& info) {
  return EndpointIdentity{false, info.dwVolumeSerialNumber,
                          static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow};
}

std::optional<EndpointIdentity> FileIdentity(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileIdentity(info);
}

// A folder opens only with backup semantics; opened so, it is refused by its
// kind, as on Linux, rather than by a denied access. (The semantics bypass
// no right: that would need the backup privilege, which the program never enables.)
// A file taken over as a target is opened as itself, never through a link
// (a reparse point then shows as what it is, not as the file it leads to).
DWORD FlagsOf(Access access, Creation creation) {
  return FILE_ATTRIBUTE_NORMAL |
         (access == Access::Read && creation == Creation::OpenExisting ? FILE_FLAG_BACKUP_SEMANTICS : 0) |
         (creation == Creation::ReplaceExisting || creation == Creation::ExistingWithoutLinks
              ? FILE_FLAG_OPEN_REPARSE_POINT
              : 0);
}

bool IsReparsePoint(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A drive or volume is known by the number its storage stack gives it; one
// that gives none is known by nothing, and never taken for another.
EndpointIdentity DeviceIdentity(HANDLE handle) {
  StorageDeviceNumber number;
  if (!ReadStorageDeviceNumber(SendDeviceControl(handle, kStorageGetDeviceNumber, {}, kDeviceNumberSize), number))
    return EndpointIdentity{true, 0, 0};
  return EndpointIdentity{true, PackDeviceNumber(number), 0};
}

HANDLE OpenToExamine(const std::string& path) {
  // No rights are needed to ask who a name is; folders open only with backup semantics.
  return ::CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A drive that Explorer, Defender or the indexer has just opened, or a
// freshly written image they are looking into, is refused with a sharing
// violation for a moment; it is asked for again before the refusal counts.
HANDLE CreateSoon(const std::wstring& path, DWORD rights, DWORD sharing, DWORD creation, DWORD flags) {
  for (int retry = 0;; ++retry) {
    const HANDLE handle = ::CreateFileW(path.c_str(), rights, sharing, nullptr, creation, flags, nullptr);
    if (handle != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_SHARING_VIOLATION || retry == kSharingRetries)
      return handle;
    PauseMilliseconds(kSharingRetryMs);
  }
}

// A raw image leaves its runs of zeros unwritten. On NTFS a file not marked
// sparse has every skipped run filled with zeros on the medium when something
// is written after it; marked, the runs take no space. File systems without
// sparse files (FAT, exFAT) refuse, and the runs are written as they are.
void MarkSparse(HANDLE file) { SendDeviceControl(file, kSetSparse, {}, 0); }

}  // namespace

const char kDiscardDevicePath[] = "NUL";

OpenResult OpenFile(const std::string& path, Access access, Creation creation) {
  OpenResult result;
  const HANDLE handle =
      CreateSoon(WideFromUtf8(path), RightsOf(access, creation), SharingOf(path, access),
                 creation == Creation::CreateNew ? CREATE_NEW : OPEN_EXISTING, FlagsOf(access, creation));
  if (handle == INVALID_HANDLE_VALUE) {
    result.error = static_cast<int>(::GetLastError());
    return result;
  }
  if (creation == Creation::ExistingWithoutLinks && IsReparsePoint(handle)) {
    ::CloseHandle(handle);
    result.error = kErrorLinkOnTheWay;
    return result;
  }
  if (creation != Creation::OpenExisting) MarkSparse(handle);
  std::unique_ptr<FileHandle> opened(new FileHandle(handle));
  if (!opened->SetUpAfterOpen(path, access)) {
    result.error = opened->LastError();
    return result;
  }
  result.handle = std::move(opened);
  return result;
}

std::optional<EndpointIdentity> IdentityOfPath(const std::string& path) {
  const HANDLE handle = OpenToExamine(path);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<EndpointIdentity> identity =
      IsDeviceNamespacePath(path) ? std::optional<EndpointIdentity>(DeviceIdentity(handle)) : FileIdentity(handle);
  ::CloseHandle(handle);
  return identity;
}

OpenResult OpenStandardStream(int descriptor) {
  OpenResult result;
  const HANDLE standard = ::GetStdHandle(descriptor == 0 ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  HANDLE own = INVALID_HANDLE_VALUE;
  if (standard == INVALID_HANDLE_VALUE || standard == nullptr) {
    result.error = kErrorStreamClosed;
    return result;
  }
  if (!::DuplicateHandle(::GetCurrentProcess(), standard, ::GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    result.error = static_cast<int>(::GetLastError());
    return result;
  }
  std::unique_ptr<FileHandle> opened(new FileHandle(own));
  opened->stream_ = true;
  if (!opened->SetUpAfterOpen({}, Access::Read)) {
    result.error = opened->LastError();
    return result;
  }
  // A file is used from where its pointer stands, as the shell left it.
  LARGE_INTEGER none{}, at{};
  if (opened->OnMedium() && ::SetFilePointerEx(own, none, &at, FILE_CURRENT))
    opened->streamStart_ = opened->position_ = at.QuadPart;
  result.handle = std::move(opened);
  return result;
}

int DeleteFile(const std::string& path) {
  return ::DeleteFileW(WideFromUtf8(path).c_str()) ? 0 : static_cast<int>(::GetLastError());
}

bool PathStillNames(const std::string& path, const FileHandle& handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(static_cast<HANDLE>(handle.Native()), &info) || info.nNumberOfLinks == 0)
    return false;
  const DWORD attributes = ::GetFileAttributesW(WideFromUtf8(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  return IdentityOfPath(path) == FileIdentity(info);
}

// A file takes the rights of its folder; there are no mode bits to narrow.
int MakeOwnerOnly(const FileHandle&) { return 0; }

int DeleteFileStillOpenAs(const std::string&, const FileHandle& handle) {
  // Opened without FILE_SHARE_DELETE, the file cannot have been renamed or
  // removed since; it goes when its last handle, ours, closes.
  // Its one member is named DeleteFile, which windows.h spells as a macro.
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!::SetFileInformationByHandle(static_cast<HANDLE>(handle.Native()), FileDispositionInfo, &disposition,
                                    sizeof disposition))
    return static_cast<int>(::GetLastError());
  return 0;
}

FileHandle::~FileHandle() {
  // A copy that ended without its flush still leaves the start it wrote.
  WriteHeldStart();
  if (uncached_) ::CloseHandle(static_cast<HANDLE>(uncached_));
  ::CloseHandle(static_cast<HANDLE>(handle_));
}

bool FileHandle::SetUpAfterOpen(const std::string& path, Access access) {
  const HANDLE handle = static_cast<HANDLE>(handle_);
  const DWORD type = ::GetFileType(handle);
  isBlockDevice_ = type == FILE_TYPE_DISK && IsDeviceNamespacePath(path);
  DWORD consoleMode = 0;
  kind_ = isBlockDevice_                                                     ? EndpointKind::BlockDevice
          : type == FILE_TYPE_DISK                                           ? EndpointKind::RegularFile
          : type == FILE_TYPE_PIPE                                           ? EndpointKind::Pipe
          : type == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &consoleMode) ? EndpointKind::Terminal
                                                                             : EndpointKind::Other;
  if (!isBlockDevice_) {
    // Character devices (NUL, a console) and pipes have no file identity.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return true;
    identity_ = FileIdentity(info);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) kind_ = EndpointKind::Other;
    return true;
  }
  identity_ = DeviceIdentity(handle);
  const ControlAnswer geometry = SendDeviceControl(handle, kDiskGetDriveGeometry, {}, kGeometrySize);
  const int64_t sectorSize = geometry.Ok() ? LittleEndian(geometry.area, kBytesPerSectorOffset, 4) : 0;
  granularity_ = sectorSize > 0 ? sectorSize : 512;
  sector_ = AlignedBuffer::Allocate(static_cast<size_t>(granularity_));
  if (!sector_) {
    lastError_ = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  if (access != Access::Read) startLast_ = std::make_unique<StartWrittenLast>();
  return true;
}

// The system's file pointer, moved without changing position_.
bool FileHandle::MoveTo(int64_t offset) {
  LARGE_INTEGER to{};
  to.QuadPart = offset;
  if (::SetFilePointerEx(static_cast<HANDLE>(handle_), to, nullptr, FILE_BEGIN)) return true;
  lastError_ = static_cast<int>(::GetLastError());
  return false;
}

bool FileHandle::WriteHeldStart() {
  if (!startLast_ || !startLast_->Holding()) return true;
  const bool written = startLast_->WriteOut([this](int64_t offset, const uint8_t* bytes, int64_t n) {
    return MoveTo(offset) && TransferWhole(const_cast<uint8_t*>(bytes), n, true) == n;
  });
  return MoveTo(position_) && written;
}

int64_t FileHandle::SeekAbsolute(int64_t offset) {
  LARGE_INTEGER to{}, now{};
  to.QuadPart = offset;
  if (!::SetFilePointerEx(static_cast<HANDLE>(handle_), to, &now, FILE_BEGIN)) {
    lastError_ = static_cast<int>(::GetLastError());
    return -1;
  }
  lastError_ = 0;
  position_ = now.QuadPart;
  putBack_.clear();
  return now.QuadPart;
}

// A read of a pipe waits for its writer; Windows has no short wait for an
// anonymous pipe, and Ctrl-C ends the program there anyway.
int64_t FileHandle::Write(const void* buffer, int64_t n) {
  return TransferAnyAlignment(const_cast<void*>(buffer), n, true);
}

bool FileHandle::Flush() {
  // A pipe or a console holds nothing to put on a medium; a file that is
  // standard output does.
  if (!OnMedium()) {
    lastError_ = 0;
    return true;
  }
  if (!WriteHeldStart()) return false;
  const bool done = ::FlushFileBuffers(static_cast<HANDLE>(handle_)) != 0;
  lastError_ = done ? 0 : static_cast<int>(::GetLastError());
  return done;
}

// Drives are opened without the system's buffering. An image file's cache
// cannot be dropped while it is open; a second handle to it reads past the
// cache (FILE_FLAG_NO_BUFFERING). Where that cannot be had, reads go on
// through the cache.
void FileHandle::DropCachedPages() {
  if (kind_ != EndpointKind::RegularFile || uncached_) return;
  const HANDLE reopened = ::ReOpenFile(static_cast<HANDLE>(handle_), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_NO_BUFFERING);
  if (reopened == INVALID_HANDLE_VALUE) return;
  uncachedBounce_ = AlignedBuffer::Allocate(static_cast<size_t>(kUncachedPiece + kUncachedAlignment));
  if (uncachedBounce_) {
    uncached_ = reopened;
  } else {
    ::CloseHandle(reopened);
  }
}

// Each piece is read from the sector boundary before it to the one after it,
// and the wanted bytes copied out; a short read is the end of the file.
int64_t FileHandle::ReadUncached(char* buffer, int64_t n) {
  const HANDLE handle = static_cast<HANDLE>(uncached_);
  int64_t done = 0;
  while (done < n) {
    const int64_t at = position_ + done;
    const int64_t start = at / kUncachedAlignment * kUncachedAlignment;
    const int64_t wanted = std::min(n - done, kUncachedPiece);
    const int64_t end = (at + wanted + kUncachedAlignment - 1) / kUncachedAlignment * kUncachedAlignment;
    LARGE_INTEGER to{};
    to.QuadPart = start;
    DWORD moved = 0;
    if (!::SetFilePointerEx(handle, to, nullptr, FILE_BEGIN) ||
        !::ReadFile(handle, uncachedBounce_.data(), static_cast<DWORD>(end - start), &moved, nullptr)) {
      lastError_ = static_cast<int>(::GetLastError());
      break;
    }
    const int64_t useful = std::min(wanted, static_cast<int64_t>(moved) - (at - start));
    if (useful <= 0) break;
    std::memcpy(buffer + done, uncachedBounce_.data() + (at - start), static_cast<size_t>(useful));
    done += useful;
    if (useful < wanted) break;
  }
  // The first handle's pointer follows, for whatever is done through it next.
  MoveTo(position_ + done);
  return done;
}

bool FileHandle::Truncate(int64_t length) {
  // Unlike SetEndOfFile, this leaves the file pointer where it was.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = length;
  const bool done =
      ::SetFileInformationByHandle(static_cast<HANDLE>(handle_), FileEndOfFileInfo, &end, sizeof end) != 0;
  lastError_ = done ? 0 : static_cast<int>(::GetLastError());
  return done;
}

// Holes of a sparse file are not looked for here: every byte is read.
int64_t FileHandle::DataFrom(int64_t offset) { return offset; }

int64_t FileHandle::Size() {
  const HANDLE handle = static_cast<HANDLE>(handle_);
  if (!OnMedium()) {
    lastError_ = ERROR_INVALID_FUNCTION;
    return -1;
  }
  if (isBlockDevice_) {
    const ControlAnswer length = SendDeviceControl(handle, kDiskGetLengthInfo, {}, kLengthInfoSize);
    lastError_ = length.error;
    return length.Ok() ? std::max<int64_t>(LittleEndian(length.area, 0, 8) - streamStart_, 0) : -1;
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle, &size)) {
    lastError_ = static_cast<int>(::GetLastError());
    return -1;
  }
  lastError_ = 0;
  return std::max<int64_t>(size.QuadPart - streamStart_, 0);
}

// A drive takes only whole sectors at sector offsets; saying so here gives the
// same refusal whatever the drive's own driver would answer.
bool FileHandle::RefuseMisaligned(int64_t n) {
  if (!isBlockDevice_ || (n % granularity_ == 0 && position_ % granularity_ == 0)) return false;
  lastError_ = ERROR_INVALID_PARAMETER;
  return true;
}

int64_t FileHandle::Transfer(void* buffer, int64_t n, bool writing) {
  lastError_ = 0;
  if (n <= 0) return 0;
  if (RefuseMisaligned(n)) return 0;
  if (!writing && uncached_) {
    const int64_t done = ReadUncached(static_cast<char*>(buffer), n);
    position_ += done;
    return done;
  }
  // What falls into a drive's held start is kept; the rest goes on at its place.
  const int64_t kept = writing && startLast_ ? startLast_->Keep(position_, buffer, n) : 0;
  if (kept > 0 && !MoveTo(position_ + kept)) return 0;
  const int64_t done = kept + (kept < n ? TransferWhole(static_cast<char*>(buffer) + kept, n - kept, writing) : 0);
  // A sector read to be written again in part must hold what was written.
  if (!writing && startLast_) startLast_->Overlay(position_, static_cast<uint8_t*>(buffer), done);
  position_ += done;
  return done;
}

int64_t FileHandle::TransferWhole(void* buffer, int64_t n, bool writing) {
  char* bytes = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < n) {
    const auto chunk = static_cast<DWORD>(std::min(n - done, kLargestSingleTransfer));
    DWORD moved = 0;
    const BOOL ok = writing ? ::WriteFile(static_cast<HANDLE>(handle_), bytes + done, chunk, &moved, nullptr)
                            : ::ReadFile(static_cast<HANDLE>(handle_), bytes + done, chunk, &moved, nullptr);
    if (!ok) {
      lastError_ = static_cast<int>(::GetLastError());
      // A pipe whose writer has gone ends its data; it is no failure.
      if (!writing && lastError_ == ERROR_BROKEN_PIPE) lastError_ = 0;
      done += moved;
      break;
    }
    if (moved == 0) {
      // A write that moves nothing would loop for ever: the medium is full.
      if (writing) lastError_ = ERROR_DISK_FULL;
      break;
    }
    done += moved;
  }
  return done;
}

}  // namespace velkora::platform
