#pragma once
// Files and block devices as the copy sees them: whole-count reads and writes
// at absolute offsets, with the error code of the last failure kept on the
// handle (read it at once, as with any system last-error code).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/aligned_buffer.h"
#if defined(_WIN32)
#include "platform/start_written_last.h"
#else
#include "platform/owned_descriptor.h"
#endif

namespace velkora::platform {

enum class Access { Read, Write, ReadWrite };
enum class Creation {
  OpenExisting,          // the path must exist
  CreateNew,             // a new file; an existing one is a failure and stays untouched
  ReplaceExisting,       // an existing file opened as it is (not emptied), never through a link;
                         // on Windows it may be removed through the handle
  ExistingWithoutLinks,  // an existing file reached without any link on its path, itself or a
                         // folder on the way (kErrorLinkOnTheWay); a file a copy goes on with
};

// What the copy job reads from and writes to. Tests put their own layers in
// between (for instance one that fails after N bytes).
class BlockIo {
 public:
  virtual ~BlockIo() = default;
  // Moves to an absolute byte offset. Returns the new offset, or -1 on failure.
  virtual int64_t SeekAbsolute(int64_t offset) = 0;
  // Transfers n bytes, going on after partial transfers until all have moved,
  // the data ends or an error occurs. Returns the count moved; a count below n
  // with LastError() 0 means the data ended. A pipe is waited for only until
  // a stop the thread watches is raised (platform/stop_event.h): the count
  // moved so far then comes with kErrorStopped.
  virtual int64_t Read(void* buffer, int64_t n) = 0;
  virtual int64_t Write(const void* buffer, int64_t n) = 0;
  // Puts everything written so far on the medium (and out of a drive's cache).
  virtual bool Flush() = 0;
  // Cuts a file to `length` bytes; the position stays where it was.
  virtual bool Truncate(int64_t length) = 0;
  // The code of the last failed call, 0 when the last call succeeded.
  virtual int LastError() const = 0;
  // Transfers must be whole multiples of this many bytes at offsets aligned to
  // it: a block device's logical sector size, 1 for a plain file.
  virtual int64_t TransferGranularity() const { return 1; }
  // Whether positions mean anything; false for a pipe, which is read and
  // written strictly in sequence.
  virtual bool Seekable() const { return true; }
  // Length in bytes; -1 when it cannot be had (a pipe, a failure).
  virtual int64_t Size() { return -1; }
  // The first offset at or after `offset` that may hold data: past a hole of
  // a sparse file, the hole's end (the file's length when only a hole is
  // left). `offset` itself wherever holes cannot be told. The position stays
  // where it was.
  virtual int64_t DataFrom(int64_t offset) { return offset; }
};

// Who an open endpoint really is, whatever name it was opened by.
struct EndpointIdentity {
  bool isBlockDevice = false;
  // The device number for a block device, else the file system's. On
  // Windows a device is numbered as its storage stack numbers it (the disk's
  // type and number and the partition, see device_control.h), and a file
  // system by its volume serial number.
  uint64_t device = 0;
  uint64_t inode = 0;  // 0 for a block device; on Windows the file's index on its volume
  bool operator==(const EndpointIdentity&) const = default;
};

// Who a path names (following links), as a handle open on it would say;
// nothing when it cannot be examined. Nothing is opened.
std::optional<EndpointIdentity> IdentityOfPath(const std::string& path);

// What an open endpoint is. Regular files and block devices can be copied
// from or to at any offset; a pipe (or socket) only in sequence, as standard
// input or output.
enum class EndpointKind { RegularFile, BlockDevice, Pipe, Terminal, Other };

class FileHandle;

struct OpenResult {
  std::unique_ptr<FileHandle> handle;  // empty on failure
  int error = 0;
};

class FileHandle final : public BlockIo {
 public:
  ~FileHandle() override;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int64_t SeekAbsolute(int64_t offset) override;
  int64_t Read(void* buffer, int64_t n) override;
  int64_t Write(const void* buffer, int64_t n) override;
  bool Flush() override;
  bool Truncate(int64_t length) override;
  int LastError() const override { return lastError_; }

  // Length in bytes: the file's size, or a block device's capacity. -1 on
  // failure or for a pipe. A standard stream over a file has the bytes from
  // where it stood when it was opened to the file's end.
  int64_t Size() override;
  int64_t DataFrom(int64_t offset) override;
  // False for a standard stream, whatever it is: it is used where it stands.
  bool Seekable() const override { return !stream_ && OnMedium(); }
  // Puts bytes that were read back in front of what comes next, so that the
  // start of a pipe can be looked at and still be copied.
  void PutBack(const void* bytes, int64_t n);
  // Forgets the cached copies of what was written (already flushed), so that
  // reading it back asks the medium and not the memory that sent it. (On
  // Windows an image file is read from then on through a second handle
  // without the system's cache.)
  void DropCachedPages();
  bool IsBlockDevice() const { return isBlockDevice_; }
  EndpointKind Kind() const { return kind_; }
  int64_t TransferGranularity() const override { return granularity_; }
  EndpointIdentity Identity() const { return identity_; }
#if defined(_WIN32)
  // For device controls on the open drive (platform/ only): its HANDLE.
  void* Native() const { return handle_; }
#else
  // For device controls on the open node (platform/ only).
  int Descriptor() const { return fd_; }
#endif

 private:
  friend OpenResult OpenFile(const std::string& path, Access access, Creation creation);
  friend OpenResult OpenStandardStream(int descriptor);
#if defined(_WIN32)
  explicit FileHandle(void* handle) : handle_(handle) {}
  bool SetUpAfterOpen(const std::string& path, Access access);
  int64_t TransferWhole(void* buffer, int64_t n, bool writing);
  bool MoveTo(int64_t offset);
  bool WriteHeldStart();
  int64_t ReadUncached(char* buffer, int64_t n);

  void* handle_;
  // A drive written to keeps its first mebibyte until Flush (see start_written_last.h).
  std::unique_ptr<StartWrittenLast> startLast_;
  // An image file read back after DropCachedPages: a second handle that
  // bypasses the system's cache, read in aligned pieces through uncachedBounce_.
  void* uncached_ = nullptr;
  AlignedBuffer uncachedBounce_;
#else
  friend OpenResult AdoptDriveDescriptor(OwnedDescriptor descriptor, uint64_t device);
  explicit FileHandle(int fd) : fd_(fd) {}
  // A handle that owns the open descriptor, set up for what it refers to.
  static OpenResult Over(int fd, bool stream = false);
  bool SetUpAfterOpen();
  int64_t TransferDirect(char* buffer, int64_t n, bool writing);
  int64_t TransferThroughBounce(char* buffer, int64_t n, bool writing);
  void StartWriteback(int64_t offset, int64_t length);
  bool WaitUnlessStopped(bool writing);
  int64_t MoveWithoutWaiting(char* buffer, size_t n, bool writing);

  int fd_ = -1;
  bool noWaitFlagTaken_ = true;  // until the kernel refuses RWF_NOWAIT for this pipe
  bool directIo_ = false;
  AlignedBuffer bounce_;
#endif
  bool RefuseMisaligned(int64_t n);
  int64_t Transfer(void* buffer, int64_t n, bool writing);
  int64_t TransferAnyAlignment(void* buffer, int64_t n, bool writing);
  int64_t TransferInsideSector(int64_t sectorStart, int64_t within, char* bytes, int64_t length, bool writing);
  // A file or a drive: what is written to it can be put on a medium.
  bool OnMedium() const { return kind_ == EndpointKind::RegularFile || kind_ == EndpointKind::BlockDevice; }

  bool isBlockDevice_ = false;
  EndpointKind kind_ = EndpointKind::Other;
  int64_t granularity_ = 1;
  int64_t position_ = 0;
  int lastError_ = 0;
  bool stream_ = false;      // standard input or output, opened where it stood
  int64_t streamStart_ = 0;  // where a stream over a file stood when it was opened
  EndpointIdentity identity_;
  std::string putBack_;   // bytes read and given back, read again first
  AlignedBuffer sector_;  // a drive's sector that a transfer only partly covers
};

// Opens a file or a block device node without ever waiting (a FIFO opens at
// once and shows as EndpointKind::Other). New files are readable by their
// owner only. Block devices are opened for direct
// transfers, so that data reaches the device and errors are exact to the
// sector. A transfer that begins or ends inside a sector moves that sector
// whole: a read takes its bytes from it, a write reads it, puts its bytes in
// and writes it back, so that the rest of the sector stays as it was (the
// end of an image shorter than the drive).
//
// On Windows a drive or volume ("\\.\PhysicalDrive1", "\\.\C:") is a block
// device; drives take no buffering of the system's anyway. What others may do
// with an open endpoint meanwhile: read what we read; nothing with what we
// write (and a misaligned transfer fails with ERROR_INVALID_PARAMETER).
OpenResult OpenFile(const std::string& path, Access access, Creation creation);

// Standard input (0) or standard output (1) as an endpoint, on a duplicate of
// the descriptor: closing the handle leaves the process's own open. It is
// read or written in sequence from where it stands, as the shell left it,
// even over a file: a file appended to (>>) or written after what a script
// put first is never emptied, rewound or sought, and one read from an
// offset is read from there. Refused with EBADF when the descriptor was
// closed when the program started (EnsureStandardDescriptorsOpen put the
// null device there only to keep it from other files).
OpenResult OpenStandardStream(int descriptor);

// The system's null device, which takes every byte and keeps none: the stand-in
// for a discard target ("/dev/null", "NUL" on Windows).
extern const char kDiscardDevicePath[];

#if !defined(_WIN32)
// A drive that another process opened and passed on (the privileged helper
// does so for a program without rights to the drive), taken over as if it had
// been opened here: direct transfers in whole sectors. Refused with ENODEV
// unless the descriptor is the block device `device`.
OpenResult AdoptDriveDescriptor(OwnedDescriptor descriptor, uint64_t device);
#endif

// Removes a file. Returns 0 or the error code.
int DeleteFile(const std::string& path);

// Whether the name still names the open file: that very file (not one put in
// its place, nor a link to it), and a file that still has a name at all. A
// file whose name or folder was removed while it was written is gone once
// closed, however well it was written.
bool PathStillNames(const std::string& path, const FileHandle& handle);

// Makes an open file readable and writable by its owner only, as new image
// files are made: an existing file taken over as a target may have been
// readable by others. Returns 0 or the error code (a file of another owner
// keeps its mode). Nothing to do on Windows, where a file takes its folder's rights.
int MakeOwnerOnly(const FileHandle& handle);

// Removes the file at path only while that name still names the open file
// (never a file put in its place since), and flushes its folder so the
// removal lasts. Returns 0 or the error code. On Windows the open file itself
// is marked for deletion (no one else may rename it while we hold it) and
// goes when the handle closes.
int DeleteFileStillOpenAs(const std::string& path, const FileHandle& handle);

}  // namespace velkora::platform
