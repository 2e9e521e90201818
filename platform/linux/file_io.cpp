#include "platform/file_io.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/process_signals.h"
#include "platform/stop_event.h"

namespace velkora::platform {
namespace {

constexpr int64_t kDirectAlignment = AlignedBuffer::kAlignment;
constexpr int64_t kBounceSize = 1 << 20;
// Linux moves at most this much in one read or write call.
constexpr int64_t kLargestSingleTransfer = 0x7ffff000;
// Files and drives take a block in calls of this size: one write of 32 MiB
// dirties the whole of it before writeback may start and costs the kernel
// many times the system time of 1 MiB calls, and a drive under direct I/O
// streams 1 MiB requests faster than one huge one.
constexpr int64_t kTransferPiece = 1 << 20;

int OpenFlags(Access access, Creation creation) {
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::Write: flags |= O_WRONLY; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
  }
  if (creation == Creation::CreateNew) flags |= O_CREAT | O_EXCL;
  if (creation == Creation::ReplaceExisting || creation == Creation::ExistingWithoutLinks)
    flags |= O_NOFOLLOW | O_NOCTTY;
  // Opening a FIFO would wait for a writer (and a signal cannot end that
  // wait); without blocking it opens at once and is refused by its kind.
  flags |= O_NONBLOCK;
  return flags;
}

EndpointIdentity IdentityOf(const struct stat& st) {
  return S_ISBLK(st.st_mode) ? EndpointIdentity{true, st.st_rdev, 0} : EndpointIdentity{false, st.st_dev, st.st_ino};
}

bool IsAligned(const void* p, int64_t alignment) {
  return reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(alignment) == 0;
}

// What a pipe has room for now without a write waiting: it keeps its bytes in
// pages, the last one written to and the first one read from each maybe in
// part. A pipe that poll calls writable has a page free, PIPE_BUF at least.
size_t RoomInPipe(int fd) {
  const int64_t page = ::sysconf(_SC_PAGESIZE);
  const int size = ::fcntl(fd, F_GETPIPE_SZ);
  int held = 0;
  if (page <= 0 || size < 0 || ::ioctl(fd, FIONREAD, &held) != 0) return PIPE_BUF;
  return static_cast<size_t>(std::max<int64_t>(((size - held) / page - 1) * page, PIPE_BUF));
}

// For a kernel that takes no RWF_NOWAIT on a pipe or socket: a socket is
// told so call by call; a pipe is moved only when poll finds it ready, and
// then no more than it has room for or holds, so that the plain call returns
// at once (unless another writer or reader of the same pipe came in between).
ssize_t MoveWhatIsReady(int fd, char* buffer, size_t n, bool writing) {
  const ssize_t sent = writing ? ::send(fd, buffer, n, MSG_DONTWAIT) : ::recv(fd, buffer, n, MSG_DONTWAIT);
  if (sent >= 0 || errno != ENOTSOCK) return sent;
  pollfd ready{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
  if (::poll(&ready, 1, 0) != 1) {
    errno = EAGAIN;
    return -1;
  }
  if (writing) return ::write(fd, buffer, std::min(n, RoomInPipe(fd)));
  // Nothing held by a readable pipe is its end: the read returns at once.
  int held = 0;
  if (::ioctl(fd, FIONREAD, &held) == 0 && held > 0) n = std::min(n, static_cast<size_t>(held));
  return ::read(fd, buffer, n);
}

}  // namespace

OpenResult FileHandle::Over(int fd, bool stream) {
  OpenResult result;
  std::unique_ptr<FileHandle> handle(new FileHandle(fd));
  handle->stream_ = stream;
  if (!handle->SetUpAfterOpen()) {
    result.error = handle->LastError();
    return result;
  }
  result.handle = std::move(handle);
  return result;
}

// A path whose every step is what it names, never a link: what root writes
// cannot be sent elsewhere by a link a user puts on the way.
int OpenWithoutLinks(const std::string& path, int flags) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

OpenResult OpenFile(const std::string& path, Access access, Creation creation) {
  OpenResult result;
  int fd;
  do {
    // An image holds every file of its disk, readable or not by others there.
    fd = creation == Creation::ExistingWithoutLinks ? OpenWithoutLinks(path, OpenFlags(access, creation))
                                                    : ::open(path.c_str(), OpenFlags(access, creation), 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  return FileHandle::Over(fd);
}

OpenResult AdoptDriveDescriptor(OwnedDescriptor descriptor, uint64_t device) {
  OpenResult result = FileHandle::Over(descriptor.Release());
  if (result.handle && result.handle->Identity() != EndpointIdentity{true, device, 0}) {
    result.handle.reset();
    result.error = ENODEV;
  }
  return result;
}

std::optional<EndpointIdentity> IdentityOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return IdentityOf(st);
}

OpenResult OpenStandardStream(int descriptor) {
  OpenResult result;
  if (StandardDescriptorWasClosed(descriptor)) {
    result.error = kErrorStreamClosed;
    return result;
  }
  const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    result.error = errno;
    return result;
  }
  return FileHandle::Over(fd, true);
}

const char kDiscardDevicePath[] = "/dev/null";

int DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

namespace {

// 0 when the name, not followed, is the open regular file; else the error
// code (EEXIST for another file or anything else under the name).
int NameIsOpenFile(const std::string& path, const FileHandle& handle) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || handle.Identity() != EndpointIdentity{false, st.st_dev, st.st_ino}) return EEXIST;
  return 0;
}

}  // namespace

int DeleteFileStillOpenAs(const std::string& path, const FileHandle& handle) {
  if (const int error = NameIsOpenFile(path, handle); error != 0) return error;
  if (const int error = DeleteFile(path); error != 0) return error;
  return SyncParentDirectory(path);
}

bool PathStillNames(const std::string& path, const FileHandle& handle) {
  // A name removed and a file of the same identity made since cannot be
  // told apart by the name alone; the open file's own link count can.
  struct stat open {};
  return NameIsOpenFile(path, handle) == 0 && ::fstat(handle.Descriptor(), &open) == 0 && open.st_nlink > 0;
}

int MakeOwnerOnly(const FileHandle& handle) { return ::fchmod(handle.Descriptor(), 0600) == 0 ? 0 : errno; }

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileHandle::SetUpAfterOpen() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    lastError_ = errno;
    return false;
  }
  isBlockDevice_ = S_ISBLK(st.st_mode);
  kind_ = isBlockDevice_                                 ? EndpointKind::BlockDevice
          : S_ISREG(st.st_mode)                          ? EndpointKind::RegularFile
          : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? EndpointKind::Pipe
          : ::isatty(fd_) == 1                           ? EndpointKind::Terminal
                                                         : EndpointKind::Other;
  identity_ = IdentityOf(st);
  // The status flags of a standard stream belong to the open file
  // description, which the shell and every other reader or writer of the
  // pipe share: they are never changed, and a pipe is moved without
  // waiting call by call instead (see MoveWithoutWaiting).
  if (!stream_) {
    // Files and block devices do not block anyway; the flag only served the open.
    const int statusFlags = ::fcntl(fd_, F_GETFL);
    if (statusFlags >= 0) ::fcntl(fd_, F_SETFL, statusFlags & ~O_NONBLOCK);
  }
  if (stream_) {
    // Only a file or a drive has a place to stand at; a pipe answers ESPIPE.
    const off_t at = OnMedium() ? ::lseek(fd_, 0, SEEK_CUR) : 0;
    streamStart_ = position_ = at > 0 ? at : 0;
    // Read as the shell gave it: the description is shared with the shell,
    // which direct transfers would change under it.
    return true;
  }
  if (!isBlockDevice_) return true;

  int sectorSize = 0;
  granularity_ = ::ioctl(fd_, BLKSSZGET, &sectorSize) == 0 && sectorSize > 0 ? sectorSize : 512;
  sector_ = AlignedBuffer::Allocate(static_cast<size_t>(granularity_));
  if (!sector_) {
    lastError_ = ENOMEM;
    return false;
  }
  // Buffered reads of a bad sector come back short without an error and would
  // be copied as silent zeros; direct transfers report the failing sector.
  const int flags = ::fcntl(fd_, F_GETFL);
  directIo_ = flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_DIRECT) == 0;
  if (directIo_) {
    bounce_ = AlignedBuffer::Allocate(kBounceSize);
    if (!bounce_) {
      lastError_ = ENOMEM;
      return false;
    }
  }
  return true;
}

int64_t FileHandle::SeekAbsolute(int64_t offset) {
  const off_t result = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (result < 0) {
    lastError_ = errno;
    return -1;
  }
  lastError_ = 0;
  position_ = result;
  putBack_.clear();
  return result;
}

int64_t FileHandle::DataFrom(int64_t offset) {
  // Only a plain file has holes; a stream is read where it stands.
  if (kind_ != EndpointKind::RegularFile || !Seekable() || offset < 0) return offset;
  const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  const int seekError = errno;
  // SEEK_DATA moved the position: it goes back to where reads expect it.
  ::lseek(fd_, static_cast<off_t>(position_), SEEK_SET);
  if (data >= 0) return std::max<int64_t>(data, offset);
  // No data after offset: the rest of the file, if any, is a hole.
  if (seekError == ENXIO) return std::max<int64_t>(Size(), offset);
  return offset;
}

int64_t FileHandle::Write(const void* buffer, int64_t n) {
  return TransferAnyAlignment(const_cast<void*>(buffer), n, true);
}

bool FileHandle::Flush() {
  // A pipe or a terminal holds nothing to put on a medium; a file that is
  // standard output does.
  if (!OnMedium()) {
    lastError_ = 0;
    return true;
  }
  int rc;
  do {
    rc = ::fdatasync(fd_);
  } while (rc != 0 && errno == EINTR);
  lastError_ = rc == 0 ? 0 : errno;
  return rc == 0;
}

void FileHandle::DropCachedPages() {
  // Only clean pages go; a drive open for direct transfers has none.
  if (Seekable()) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
}

bool FileHandle::Truncate(int64_t length) {
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  lastError_ = rc == 0 ? 0 : errno;
  return rc == 0;
}

int64_t FileHandle::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    lastError_ = errno;
    return -1;
  }
  if (!OnMedium()) {
    lastError_ = ESPIPE;
    return -1;
  }
  if (!S_ISBLK(st.st_mode)) {
    lastError_ = 0;
    return std::max<int64_t>(st.st_size - streamStart_, 0);
  }
  uint64_t bytes = 0;
  if (::ioctl(fd_, BLKGETSIZE64, &bytes) != 0) {
    lastError_ = errno;
    return -1;
  }
  lastError_ = 0;
  return std::max<int64_t>(static_cast<int64_t>(bytes) - streamStart_, 0);
}

// A device that would not take direct transfers still gets the same rule, so
// a drive behaves alike however it was opened.
bool FileHandle::RefuseMisaligned(int64_t n) {
  if (!isBlockDevice_ || (n % granularity_ == 0 && position_ % granularity_ == 0)) return false;
  lastError_ = EINVAL;
  return true;
}

int64_t FileHandle::Transfer(void* buffer, int64_t n, bool writing) {
  lastError_ = 0;
  if (n <= 0) return 0;
  if (RefuseMisaligned(n)) return 0;
  char* bytes = static_cast<char*>(buffer);
  const int64_t done = directIo_ && !IsAligned(bytes, kDirectAlignment) ? TransferThroughBounce(bytes, n, writing)
                                                                        : TransferDirect(bytes, n, writing);
  position_ += done;
  return done;
}

// Left alone, the kernel keeps a written file in memory until the final
// flush, which then waits for all of it while nothing else happens. Starting
// the writeback of every range as it is written lets the medium work while
// the copy reads and compresses the next block. Only a hint: its result does
// not matter, the flush still decides.
void FileHandle::StartWriteback(int64_t offset, int64_t length) {
  if (length > 0) ::sync_file_range(fd_, offset, length, SYNC_FILE_RANGE_WRITE);
}

int64_t FileHandle::TransferDirect(char* buffer, int64_t n, bool writing) {
  const int64_t piece = Seekable() ? kTransferPiece : kLargestSingleTransfer;
  const bool hintWriteback = writing && !directIo_ && Seekable();
  // A transfer that waits in the kernel for a pipe's other end is out of
  // reach of any stop: a pipe is moved without waiting and waited for by poll.
  const bool pipe = kind_ == EndpointKind::Pipe;
  int64_t done = 0;
  while (done < n) {
    if (pipe && !writing && !WaitUnlessStopped(false)) break;
    const size_t chunk = static_cast<size_t>(std::min(n - done, piece));
    const ssize_t moved = pipe      ? MoveWithoutWaiting(buffer + done, chunk, writing)
                          : writing ? ::write(fd_, buffer + done, chunk)
                                    : ::read(fd_, buffer + done, chunk);
    if (moved < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN && pipe) {
        if (WaitUnlessStopped(writing)) continue;
        break;
      }
      lastError_ = errno;
      break;
    }
    if (moved == 0) {
      // A write that moves nothing would loop for ever: the medium is full.
      if (writing) lastError_ = ENOSPC;
      break;
    }
    if (hintWriteback) StartWriteback(position_ + done, moved);
    done += moved;
  }
  return done;
}

// One read or write of a pipe or socket that moves only what it holds or
// has room for now, failing with EAGAIN when that is nothing, whatever its
// status flags say.
int64_t FileHandle::MoveWithoutWaiting(char* buffer, size_t n, bool writing) {
  if (noWaitFlagTaken_) {
    iovec piece{buffer, n};
    const ssize_t moved =
        writing ? ::pwritev2(fd_, &piece, 1, -1, RWF_NOWAIT) : ::preadv2(fd_, &piece, 1, -1, RWF_NOWAIT);
    if (moved >= 0 || errno != EOPNOTSUPP) return moved;
    noWaitFlagTaken_ = false;
  }
  return MoveWhatIsReady(fd_, buffer, n, writing);
}

// Waits for a pipe to take or give bytes; false, with kErrorStopped, when a
// stop came first.
bool FileHandle::WaitUnlessStopped(bool writing) {
  if (WaitForDescriptor(fd_, writing) == Readiness::Ready) return true;
  lastError_ = kErrorStopped;
  return false;
}

// Direct transfers need an aligned buffer; callers with their own buffers
// (a header on the stack, say) go through an aligned one of ours.
int64_t FileHandle::TransferThroughBounce(char* buffer, int64_t n, bool writing) {
  char* bounce = reinterpret_cast<char*>(bounce_.data());
  int64_t done = 0;
  while (done < n) {
    const int64_t chunk = std::min(n - done, kBounceSize);
    if (writing) std::memcpy(bounce, buffer + done, static_cast<size_t>(chunk));
    const int64_t moved = TransferDirect(bounce, chunk, writing);
    if (!writing) std::memcpy(buffer + done, bounce, static_cast<size_t>(moved));
    done += moved;
    if (moved < chunk) break;
  }
  return done;
}

}  // namespace velkora::platform
