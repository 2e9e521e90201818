#pragma once
// Block device nodes as the drive services use them: the questions a drive
// answers through its node, the file behind a loop device, the reservation and
// the exclusive claim that keep everyone else off a disk during a copy, and
// the partition table re-read. On Windows only BlockDeviceNumberOfPath (the
// storage stack's number, see device_control.h) and RereadPartitionTable are
// built: drives are asked through their control codes there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_io.h"
#include "platform/owned_descriptor.h"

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

// Which medium a drive holds: its device number, the kernel's sequence
// number of the disk (a new one for every medium the drive gets: a loop
// device attached again, a card put in; 0 where the kernel numbers none) and,
// for a loop device, the file it keeps its bytes in. A name and a device
// number outlive a medium; a pin does not.
struct MediumPin {
  uint64_t device = 0;
  uint64_t sequence = 0;
  std::optional<EndpointIdentity> backingFile;  // a loop device's, when known
  bool operator==(const MediumPin&) const = default;
};
// Whether a drive holds now the medium pinned; a backing file is compared
// only when the pin knows one.
bool SameMedium(const MediumPin& pinned, const MediumPin& now);
// The pin of an open drive node; nothing when it is not a block device.
std::optional<MediumPin> PinOf(const OwnedDescriptor& node);
std::optional<MediumPin> PinOf(FileHandle& drive);
// The pin of the node at that path, opened for reading and closed again.
std::optional<MediumPin> PinOfPath(const std::string& path);

// The node of a drive opened for a program that may not open it itself, to
// be passed on, or for this one: plain reads and writes (the receiver decides
// on direct transfers), never exclusive. Refused with ENODEV unless the node,
// once open, holds the medium pinned, so that neither a node put in place of
// the drive's nor another medium attached under its name between a check and
// the open is the one opened.
struct OpenedNode {
  OwnedDescriptor descriptor;  // closed when it could not be opened
  int error = 0;
};
OpenedNode OpenDriveNode(const std::string& path, Access access, const MediumPin& pin);

// Opens a node for reading and closes it again: 0 or the error code.
int ProbeOpen(const std::string& path);

// The file a loop device keeps its bytes in, identified as an open regular
// file identifies itself (its file system's device and its inode), from
// LOOP_GET_STATUS64 on the node. Nothing when the node is not the block device
// `device` or not a loop device bound to a file.
std::optional<EndpointIdentity> LoopBackingFile(const std::string& path, uint64_t device);

// A drive reserved for one copy: its whole-disk node opened without O_EXCL
// (so that this works while the disk is mounted) and locked with
// flock(LOCK_EX | LOCK_NB). Another copier's reservation of the same node
// fails at once with EBUSY, before it has changed anything; udev does not
// probe a node so locked.
class DriveReservation {
 public:
  static std::unique_ptr<DriveReservation> Take(const std::string& path, int* error);
  ~DriveReservation();
  // What the reserved node holds.
  std::optional<MediumPin> Pin() const;
  DriveReservation(const DriveReservation&) = delete;
  DriveReservation& operator=(const DriveReservation&) = delete;

 private:
  explicit DriveReservation(int fd) : fd_(fd) {}
  int fd_;
};

// The whole-disk node opened with O_EXCL: while it lives no mount, swap or
// other exclusive opener gets the disk or any of its partitions. It is taken
// under a DriveReservation of the same node and leaves the flock to it: flock
// locks belong to the open file description, so a lock of its own would
// conflict with that reservation.
class DiskClaim {
 public:
  static std::unique_ptr<DiskClaim> Take(const std::string& path, int* error);
  ~DiskClaim();
  std::optional<MediumPin> Pin() const;
  DiskClaim(const DiskClaim&) = delete;
  DiskClaim& operator=(const DiskClaim&) = delete;

 private:
  explicit DiskClaim(int fd) : fd_(fd) {}
  int fd_;
};

// Asks the kernel to read the partition table of the drive behind the handle
// again (BLKRRPART). Returns 0 or the error code.
int RereadPartitionTable(FileHandle& drive);
int RereadPartitionTable(const OwnedDescriptor& drive);

}  // namespace velkora::platform
