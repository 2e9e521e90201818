#pragma once
// Block device nodes as the drive services use them: the questions a drive
// answers through its node, the exclusive claim that keeps everyone else off
// a disk during a copy, and the partition table re-read.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_io.h"

namespace velkora::platform {

// The two questions asked of an open drive node. Each returns 0 or the error code.
class DriveAnswers {
 public:
  virtual ~DriveAnswers() = default;
  virtual int BytesPerSector(int64_t& bytes) const = 0;  // the logical sector size
  virtual int Length(int64_t& bytes) const = 0;          // the capacity in bytes
};

// A drive node open for reading, for identification only.
class BlockDevice final : public DriveAnswers {
 public:
  // Empty with *error set when the node cannot be opened.
  static std::unique_ptr<BlockDevice> Open(const std::string& path, int* error);
  ~BlockDevice() override;
  BlockDevice(const BlockDevice&) = delete;
  BlockDevice& operator=(const BlockDevice&) = delete;

  int BytesPerSector(int64_t& bytes) const override;
  int Length(int64_t& bytes) const override;
  // The device number of the node, 0 when it is not a block device.
  uint64_t DeviceNumber() const { return device_; }

 private:
  BlockDevice(int fd, uint64_t device) : fd_(fd), device_(device) {}
  int fd_;
  uint64_t device_;
};

// The device number of a block device node, nothing for anything else.
std::optional<uint64_t> BlockDeviceNumberOfPath(const std::string& path);

// Opens a node for reading and closes it again: 0 or the error code.
int ProbeOpen(const std::string& path);

// The whole-disk node opened with O_EXCL and locked with flock(LOCK_EX):
// while it lives no mount, swap or other exclusive opener gets the disk or
// any of its partitions.
class DiskClaim {
 public:
  static std::unique_ptr<DiskClaim> Take(const std::string& path, int* error);
  ~DiskClaim();
  DiskClaim(const DiskClaim&) = delete;
  DiskClaim& operator=(const DiskClaim&) = delete;

 private:
  explicit DiskClaim(int fd) : fd_(fd) {}
  int fd_;
};

// Asks the kernel to read the partition table of the drive behind the handle
// again (BLKRRPART). Returns 0 or the error code.
int RereadPartitionTable(FileHandle& drive);

}  // namespace velkora::platform
