#pragma once
// Windows drives and volumes as their control codes answer them. Every
// DeviceIoControl of the program goes through SendDeviceControl; the drive
// services see it through DeviceNamespace, which tests replace with answers
// recorded as bytes (a USB stick, a SATA disk, an NVMe disk, a volume that
// will not lock), since no drive answers under Wine. The interfaces are plain
// C++ and build on Linux too, so the replays also run there; only the
// system's own namespace is Windows'.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velkora::platform {

// The control codes the program sends.
enum ControlCode : uint32_t {
  kDiskGetDriveGeometry = 0x00070000,    // IOCTL_DISK_GET_DRIVE_GEOMETRY
  kDiskGetLengthInfo = 0x0007405C,       // IOCTL_DISK_GET_LENGTH_INFO
  kDiskUpdateProperties = 0x00070140,    // IOCTL_DISK_UPDATE_PROPERTIES
  kSmartGetVersion = 0x00074080,         // SMART_GET_VERSION
  kScsiGetInquiryData = 0x0004100C,      // IOCTL_SCSI_GET_INQUIRY_DATA
  kStorageQueryProperty = 0x002D1400,    // IOCTL_STORAGE_QUERY_PROPERTY
  kStorageGetDeviceNumber = 0x002D1080,  // IOCTL_STORAGE_GET_DEVICE_NUMBER
  kLockVolume = 0x00090018,              // FSCTL_LOCK_VOLUME
  kUnlockVolume = 0x0009001C,            // FSCTL_UNLOCK_VOLUME
  kDismountVolume = 0x00090020,          // FSCTL_DISMOUNT_VOLUME
  kAllowExtendedDasdIo = 0x00090083,     // FSCTL_ALLOW_EXTENDED_DASD_IO
  kDiskGetDriveLayoutEx = 0x00070050,    // IOCTL_DISK_GET_DRIVE_LAYOUT_EX
  kVolumeGetDiskExtents = 0x00560000,    // IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS
  kSetSparse = 0x000900C4,               // FSCTL_SET_SPARSE
};

// What a device answered: the system's error code (0 on success) and the
// answer area, zeroed before the call, with the count of bytes it returned.
struct ControlAnswer {
  int error = 0;
  std::vector<uint8_t> area;
  size_t returned = 0;
  bool Ok() const { return error == 0; }
};

// One open drive or volume.
class DeviceControl {
 public:
  virtual ~DeviceControl() = default;
  // Sends a control code with its input; the answer area holds answerSize
  // bytes. A call that fails with error code 0 counts as a success.
  virtual ControlAnswer Send(uint32_t code, std::span<const uint8_t> input, size_t answerSize) = 0;
};

// Rights asked for at the open: none (enough for the device number) or reading
// (identification and locking). Drives and volumes are always opened existing,
// shared for reading and writing, without flags.
enum class DeviceAccess { None, Read, ReadWrite };

// What the storage stack says of a volume besides its control codes.
struct VolumeFacts {
  std::string fileSystem;                // "NTFS", "FAT32"; empty when not mounted
  std::string label;                     // the volume's label
  std::vector<std::string> mountPoints;  // "E:\" and folders it is mounted on
};

// The drives and volumes of the machine.
class DeviceNamespace {
 public:
  virtual ~DeviceNamespace() = default;
  // Opens "\\.\PhysicalDriveN", "\\.\C:" or a volume name without its final
  // backslash. Empty with *error set when it cannot be opened.
  virtual std::unique_ptr<DeviceControl> Open(const std::string& path, DeviceAccess access, int* error) = 0;
  // The volume names of the machine (FindFirstVolumeW, FindNextVolumeW):
  // "\\?\Volume{...}\", each with its final backslash.
  virtual std::vector<std::string> VolumeNames() = 0;
  // The file system, label and mount points of a volume of that list.
  virtual VolumeFacts DescribeVolume(const std::string& volumeName) = 0;
};

// IOCTL_STORAGE_GET_DEVICE_NUMBER's answer: the disk's device type and number,
// and the partition (0 for the whole disk).
struct StorageDeviceNumber {
  uint32_t deviceType = 0;
  uint32_t deviceNumber = 0;
  uint32_t partitionNumber = 0;
  bool operator==(const StorageDeviceNumber&) const = default;
};
// The disks a volume lies on, from IOCTL_VOLUME_GET_VOLUME_DISK_EXTENTS: one
// for a partition, several for a spanned or striped volume of dynamic disks
// (which have no device number of their own). Empty when it failed.
std::vector<uint32_t> ReadExtentDisks(const ControlAnswer& answer);

// The same in one 64-bit number (an endpoint's identity, a block device's
// number): the partition above the device type above the disk number.
uint64_t PackDeviceNumber(const StorageDeviceNumber& number);
StorageDeviceNumber UnpackDeviceNumber(uint64_t packed);
// The device number from an answer area; nothing when it is too short.
bool ReadStorageDeviceNumber(const ControlAnswer& answer, StorageDeviceNumber& number);

#if defined(_WIN32)
// The one place DeviceIoControl is called, on a HANDLE.
ControlAnswer SendDeviceControl(void* handle, uint32_t code, std::span<const uint8_t> input, size_t answerSize);
// The machine's own drives and volumes.
DeviceNamespace& SystemDeviceNamespace();
#endif

}  // namespace velkora::platform
