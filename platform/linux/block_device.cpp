#include "platform/block_device.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

OpenedNode OpenDriveNode(const std::string& path, Access access, uint64_t device) {
  OpenedNode opened;
  const int flags = access == Access::Read ? O_RDONLY : access == Access::Write ? O_WRONLY : O_RDWR;
  opened.descriptor = OwnedDescriptor(OpenRetrying(path, flags));
  if (!opened.descriptor) {
    opened.error = errno;
    return opened;
  }
  struct stat st {};
  if (::fstat(opened.descriptor.Get(), &st) != 0 || !S_ISBLK(st.st_mode) || st.st_rdev != device) {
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
  const int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  loop_info64 info{};
  // A node left from an earlier device of that name says nothing about this one.
  const bool bound = ::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device &&
                     ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
  ::close(fd);
  if (!bound) return std::nullopt;
  // The kernel encodes the device number as stat does, so the two compare.
  return EndpointIdentity{false, info.lo_device, info.lo_inode};
}

std::unique_ptr<DriveReservation> DriveReservation::Take(const std::string& path, int* error) {
  const int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<DriveReservation>(new DriveReservation(fd));
}

DriveReservation::~DriveReservation() { ::close(fd_); }

std::unique_ptr<DiskClaim> DiskClaim::Take(const std::string& path, int* error) {
  const int fd = OpenRetrying(path, O_RDONLY | O_EXCL);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  *error = 0;
  return std::unique_ptr<DiskClaim>(new DiskClaim(fd));
}

DiskClaim::~DiskClaim() { ::close(fd_); }

int RereadPartitionTable(FileHandle& drive) { return ::ioctl(drive.Descriptor(), BLKRRPART) == 0 ? 0 : errno; }

int RereadPartitionTable(const OwnedDescriptor& drive) { return ::ioctl(drive.Get(), BLKRRPART) == 0 ? 0 : errno; }

}  // namespace velkora::platform
