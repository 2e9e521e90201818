/*
 * Opens Linux block devices, asks the kernel for their sizes, and ties an open node to the medium
 * behind it. A pin is read from an open descriptor: device number, disk sequence and, for a loop
 * device, its backing file. OpenDriveNode compares an earlier pin with one taken from the node it
 * has just opened, so a path that now reaches another medium is refused. DriveReservation and
 * DiskClaim each keep a descriptor open for their whole lifetime, because the lock or the
 * exclusive open ends when it is closed.
 */
#include "platform/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/major.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>

namespace velkora::platform {
namespace {

int OpenRetrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::unique_ptr<BlockDevice> BlockDevice::Open(const std::string& path, int* error) {
  const int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  struct stat st {};
  // Zero stands for a node that is not a block device or could not be examined. The open still
  // counts as a success.
  const uint64_t device = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) ? st.st_rdev : 0;
  *error = 0;
  return std::unique_ptr<BlockDevice>(new BlockDevice(fd, device));
}

BlockDevice::~BlockDevice() { ::close(fd_); }

int BlockDevice::BytesPerSector(int64_t& bytes) const {
  int size = 0;
  if (::ioctl(fd_, BLKSSZGET, &size) != 0) return errno;
  bytes = size;
  return 0;
}

int BlockDevice::Length(int64_t& bytes) const {
  uint64_t size = 0;
  if (::ioctl(fd_, BLKGETSIZE64, &size) != 0) return errno;
  bytes = static_cast<int64_t>(size);
  return 0;
}

std::optional<uint64_t> BlockDeviceNumberOfPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

namespace {

std::optional<MediumPin> PinOfDescriptor(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  MediumPin pin{st.st_rdev, 0, std::nullopt};
  // Kernels before 5.15 number no media; the device and the file still tell.
  if (::ioctl(fd, BLKGETDISKSEQ, &pin.sequence) != 0) pin.sequence = 0;
  loop_info64 info{};
  // Only loop devices are asked: the request's number means nothing to other drivers.
  if (major(st.st_rdev) == LOOP_MAJOR && ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0)
    // The kernel encodes the device number as stat does, so the two compare.
    pin.backingFile = EndpointIdentity{false, info.lo_device, info.lo_inode};
  return pin;
}

}  // namespace

// The order of the arguments matters. A pin without a backing file accepts whatever the node
// reports now, while a pinned backing file must be found again, so a loop device attached to
// another file is refused even when its device number is the same.
bool SameMedium(const MediumPin& pinned, const MediumPin& now) {
  return pinned.device == now.device && pinned.sequence == now.sequence &&
         (!pinned.backingFile || pinned.backingFile == now.backingFile);
}

std::optional<MediumPin> PinOf(const OwnedDescriptor& node) { return PinOfDescriptor(node.Get()); }

std::optional<MediumPin> PinOf(FileHandle& drive) { return PinOfDescriptor(drive.Descriptor()); }

std::optional<MediumPin> PinOfPath(const std::string& path) {
  const OwnedDescriptor node(OpenRetrying(path, O_RDONLY));
  if (!node) return std::nullopt;
  return PinOf(node);
}

OpenedNode OpenDriveNode(const std::string& path, Access access, const MediumPin& pin) {
  OpenedNode opened;
  const int flags = access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  opened.descriptor = OwnedDescriptor(OpenRetrying(path, flags));
  if (!opened.descriptor) {
    opened.error = errno;
    return opened;
  }
  // Checked on the open node: whatever happened to the name before, this is
  // the medium the descriptor reaches.
  const std::optional<MediumPin> now = PinOf(opened.descriptor);
  // A node that yields no pin, for instance because it is no block device, is refused like a
  // changed medium. Closing it here leaves the caller with either a checked descriptor or an
  // error.
  if (!now || !SameMedium(pin, *now)) {
    opened.descriptor.Close();
    opened.error = ENODEV;
  }
  return opened;
}

int ProbeOpen(const std::string& path) {
  const int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

std::optional<EndpointIdentity> LoopBackingFile(const std::string& path, uint64_t device) {
  const std::optional<MediumPin> pin = PinOfPath(path);
  // A node left from an earlier device of that name says nothing about this one.
  if (!pin || pin->device != device) return std::nullopt;
  return pin->backingFile;
}

std::unique_ptr<DriveReservation> DriveReservation::Take(const std::string& path, int* error) {
  const int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting, and that case is reported
  // as EBUSY. The lock is advisory: it holds back only those who also call flock, a second Take in
  // this process included.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<DriveReservation>(new DriveReservation(fd));
}

DriveReservation::~DriveReservation() { ::close(fd_); }

std::optional<MediumPin> DriveReservation::Pin() const { return PinOfDescriptor(fd_); }

std::unique_ptr<DiskClaim> DiskClaim::Take(const std::string& path, int* error) {
  // Without O_CREAT, O_EXCL on a block device asks the kernel for an exclusive claim: the open
  // fails with EBUSY while the device is mounted or claimed by another exclusive opener.
  const int fd = OpenRetrying(path, O_RDONLY | O_EXCL);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<DiskClaim>(new DiskClaim(fd));
}

DiskClaim::~DiskClaim() { ::close(fd_); }

std::optional<MediumPin> DiskClaim::Pin() const { return PinOfDescriptor(fd_); }

// The kernel answers EBUSY while a partition of the drive is in use, and keeps the table it had.
int RereadPartitionTable(FileHandle& drive) { return ::ioctl(drive.Descriptor(), BLKRRPART) == 0 ? 0 : errno; }

int RereadPartitionTable(const OwnedDescriptor& drive) { return ::ioctl(drive.Get(), BLKRRPART) == 0 ? 0 : errno; }

}  // namespace velkora::platform
