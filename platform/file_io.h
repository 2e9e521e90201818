#pragma once
// Files and block devices as the copy sees them: whole-count reads and writes
// at absolute offsets, with the error code of the last failure kept on the
// handle (read it at once, as with any system last-error code).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/aligned_buffer.h"
#include "platform/owned_descriptor.h"

namespace velkora::platform {

enum class Access { Read, Write, ReadWrite };
enum class Creation {
  OpenExisting,  // the path must exist
  CreateNew,     // a new file; an existing one is a failure and stays untouched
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
  // with LastError() 0 means the data ended.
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
};

// Who an open endpoint really is, whatever name it was opened by.
struct EndpointIdentity {
  bool isBlockDevice = false;
  uint64_t device = 0;  // the device number for a block device, else the file system's
  uint64_t inode = 0;   // 0 for a block device
  bool operator==(const EndpointIdentity&) const = default;
};

// Who a path names (following links), as a handle open on it would say;
// nothing when it cannot be examined. Nothing is opened.
std::optional<EndpointIdentity> IdentityOfPath(const std::string& path);

// What an open endpoint is. Only regular files and block devices can be
// copied from or to.
enum class EndpointKind { RegularFile, BlockDevice, Other };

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

  // Length in bytes: the file's size, or a block device's capacity. -1 on failure.
  int64_t Size();
  bool IsBlockDevice() const { return isBlockDevice_; }
  EndpointKind Kind() const { return kind_; }
  int64_t TransferGranularity() const override { return granularity_; }
  EndpointIdentity Identity() const { return identity_; }
  // For device controls on the open node (platform/ only).
  int Descriptor() const { return fd_; }

 private:
  friend OpenResult OpenFile(const std::string& path, Access access, Creation creation);
  friend OpenResult AdoptDriveDescriptor(OwnedDescriptor descriptor, uint64_t device);
  explicit FileHandle(int fd) : fd_(fd) {}
  bool SetUpAfterOpen();
  bool RefuseMisaligned(int64_t n);
  int64_t Transfer(void* buffer, int64_t n, bool writing);
  int64_t TransferDirect(char* buffer, int64_t n, bool writing);
  int64_t TransferThroughBounce(char* buffer, int64_t n, bool writing);
  void StartWriteback(int64_t offset, int64_t length);

  int fd_ = -1;
  bool isBlockDevice_ = false;
  EndpointKind kind_ = EndpointKind::Other;
  bool directIo_ = false;
  int64_t granularity_ = 1;
  int64_t position_ = 0;
  int lastError_ = 0;
  EndpointIdentity identity_;
  AlignedBuffer bounce_;
};

// Opens a file or a block device node without ever waiting (a FIFO opens at
// once and shows as EndpointKind::Other). New files are readable by their
// owner only. Block devices are opened for direct
// transfers, so that data reaches the device and errors are exact to the
// sector; such a handle refuses transfers that are not whole sectors at
// sector-aligned offsets (EINVAL).
OpenResult OpenFile(const std::string& path, Access access, Creation creation);

// A drive that another process opened and passed on (the privileged helper
// does so for a program without rights to the drive), taken over as if it had
// been opened here: direct transfers in whole sectors. Refused with ENODEV
// unless the descriptor is the block device `device`.
OpenResult AdoptDriveDescriptor(OwnedDescriptor descriptor, uint64_t device);

// Removes a file. Returns 0 or the error code.
int DeleteFile(const std::string& path);

// Removes the file at path only while that name still names the open file
// (never a file put in its place since), and flushes its folder so the
// removal lasts. Returns 0 or the error code.
int DeleteFileStillOpenAs(const std::string& path, const FileHandle& handle);

}  // namespace velkora::platform
