#include "devices/physical_drives.h"

#include <algorithm>

#include "common/copy_log.h"
#include "devices/physical_drive_identification.h"
#include "platform/block_device.h"

namespace velkora {
namespace {

constexpr int kErrorAccessDenied = 5;  // ERROR_ACCESS_DENIED
constexpr size_t kDeviceNumberArea = 1024;
constexpr size_t kExtentsArea = 1024;  // room for 42 extents
// Trying to lock a volume again: every so often, for about two seconds.
constexpr int64_t kLockRetryMs = 100;
constexpr int kLockRetries = 20;

// DRIVE_LAYOUT_INFORMATION_EX and its PARTITION_INFORMATION_EX entries.
constexpr size_t kLayoutHeadSize = 48;
constexpr size_t kPartitionEntrySize = 144;
constexpr size_t kLayoutArea = kLayoutHeadSize + 128 * kPartitionEntrySize;
constexpr size_t kEntryLengthOffset = 16;
constexpr size_t kEntryNumberOffset = 24;

uint64_t LittleEndian(const std::vector<uint8_t>& area, size_t offset, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = value << 8 | area[offset + i];
  return value;
}

// A volume name opens as the volume itself without its final backslash.
std::string VolumePath(const std::string& volumeName) {
  return !volumeName.empty() && volumeName.back() == '\\' ? volumeName.substr(0, volumeName.size() - 1) : volumeName;
}

std::string TableTypeOf(uint64_t partitionStyle) {
  switch (partitionStyle) {
    case 0: return "dos";  // PARTITION_STYLE_MBR, named as on Linux
    case 1: return "gpt";
    default: return {};
  }
}

// The partitions of a layout answer; unused entries of an MBR table have no number.
std::vector<DriveArea> PartitionsOf(const platform::ControlAnswer& layout) {
  std::vector<DriveArea> areas;
  const uint64_t count = LittleEndian(layout.area, 4, 4);
  for (uint64_t i = 0; i < count; ++i) {
    const size_t entry = kLayoutHeadSize + static_cast<size_t>(i) * kPartitionEntrySize;
    if (entry + kPartitionEntrySize > layout.area.size()) break;
    const auto number = static_cast<int>(LittleEndian(layout.area, entry + kEntryNumberOffset, 4));
    const auto length = static_cast<int64_t>(LittleEndian(layout.area, entry + kEntryLengthOffset, 8));
    if (number != 0 && length > 0) areas.push_back({number, length, {}, {}, {}});
  }
  return areas;
}

}  // namespace

std::string PhysicalDrivePath(uint32_t number) { return "\\\\.\\PhysicalDrive" + std::to_string(number); }

PhysicalDrives::~PhysicalDrives() {
  // A front end that ends between lock and release still unlocks its volumes.
  struct Quiet final : LogSink {
    void AppendLogLine(const std::string&) override {}
  } quiet;
  CopyLog log(quiet);
  ReleaseLockedVolumes(log);
}

Enumeration PhysicalDrives::FillTable(TDeviceTableArray& table, int64_t& count, const std::string& leftOut) {
  Enumeration result;
  count = 0;
  for (uint32_t number = 0; number <= kLastDriveNumber && count < kMaximumDrivesListed; ++number) {
    const std::string path = PhysicalDrivePath(number);
    int error = 0;
    std::unique_ptr<platform::DeviceControl> drive = devices_.Open(path, platform::DeviceAccess::Read, &error);
    if (!drive) {
      if (error == kErrorAccessDenied) result.accessDenied = true;
      continue;
    }
    TIdentifyDeviceData identity;
    const int64_t identified = IdentifyDevice(*drive, identity);
    if (identified > 0) {
      result.fatalError = static_cast<int>(identified);
      return result;
    }
    // The source drive is compared by its path, as both lists write it.
    if (identified != 0 || path == leftOut) continue;
    TDeviceTable& entry = table.At(++count);
    entry = TDeviceTable{};
    entry.DevicePath = path;
    entry.DeviceNumber = number;
    entry.IdentifyData = identity;
  }
  table.At(++count) = FileEntry();
  result.found = count - 1;
  return result;
}

Enumeration PhysicalDrives::ListSourceDrives(EndpointState& state) {
  return FillTable(state.SourceTable, state.SourceCount, {});
}

Enumeration PhysicalDrives::ListTargetDrives(EndpointState& state) {
  // An image file chosen as the source has no drive path and leaves out none.
  return FillTable(state.TargetTable, state.TargetCount, state.Source().DevicePath);
}

TVolumeDeviceNumber PhysicalDrives::GetVolumeDeviceNumber(const std::string& volumeName) {
  TVolumeDeviceNumber result;
  int error = 0;
  std::unique_ptr<platform::DeviceControl> volume =
      devices_.Open(VolumePath(volumeName), platform::DeviceAccess::None, &error);
  if (!volume) return result;
  platform::StorageDeviceNumber number;
  if (!platform::ReadStorageDeviceNumber(volume->Send(platform::kStorageGetDeviceNumber, {}, kDeviceNumberArea),
                                         number))
    return result;
  return {true, number.deviceType, number.deviceNumber, number.partitionNumber};
}

// What the drive holds: its partition table, and for each partition that is a
// volume of the system, the file system, label and mount points. A partition
// Windows mounts no volume from shows its size alone.
DriveOverview PhysicalDrives::DescribeContents(const TDeviceTable& drive) {
  DriveOverview overview;
  int error = 0;
  std::unique_ptr<platform::DeviceControl> disk = devices_.Open(drive.DevicePath, platform::DeviceAccess::Read, &error);
  if (!disk) return {error, {}, {}};
  const platform::ControlAnswer layout = disk->Send(platform::kDiskGetDriveLayoutEx, {}, kLayoutArea);
  if (!layout.Ok()) return {layout.error, {}, {}};
  overview.tableType = TableTypeOf(LittleEndian(layout.area, 0, 4));
  overview.areas = PartitionsOf(layout);
  for (const std::string& name : devices_.VolumeNames()) {
    const TVolumeDeviceNumber volume = GetVolumeDeviceNumber(name);
    if (!volume.Found || volume.DeviceType != kDiskDeviceType || volume.DeviceNumber != drive.DeviceNumber) continue;
    const auto area = std::find_if(overview.areas.begin(), overview.areas.end(), [&](const DriveArea& candidate) {
      return candidate.number == static_cast<int>(volume.PartitionNumber);
    });
    if (area == overview.areas.end()) continue;
    const platform::VolumeFacts facts = devices_.DescribeVolume(name);
    area->fsType = facts.fileSystem;
    area->label = facts.label;
    area->mountPoints = facts.mountPoints;
  }
  return overview;
}

Status PhysicalDrives::ReserveDrive(uint32_t, CopyLog&) { return {}; }

// Every volume of the machine whose storage stack puts it on the drive is
// locked, dismounted and allowed I/O past its end. Volumes without a drive
// letter count too: they are file systems on the drive all the same.
Status PhysicalDrives::LockDiskVolumes(uint32_t deviceNumber, CopyLog& log) {
  log.AddDebugLine("Looking for partitions...");
  const std::vector<std::string> volumes = devices_.VolumeNames();
  log.AddDebugLine("Done.");
  for (const std::string& name : volumes) {
    if (!IsVolumeOfDrive(name, deviceNumber, log)) continue;
    if (Status locked = LockVolume(name, log); !locked) return locked;
  }
  return {};
}

bool PhysicalDrives::IsVolumeOfDrive(const std::string& volumeName, uint32_t deviceNumber, CopyLog& log) {
  log.AddDebugLine("Getting device data...");
  const TVolumeDeviceNumber volume = GetVolumeDeviceNumber(volumeName);
  log.AddDebugLine("Done.");
  if (volume.Found) {
    log.AddDebugLine("Found partition " + VolumePath(volumeName) + "   " + "   DeviceType: " +
                     std::to_string(volume.DeviceType) + "   DeviceNumber: " + std::to_string(volume.DeviceNumber) +
                     "   Partition: " + std::to_string(volume.PartitionNumber));
    // An optical drive numbers its volumes from 0 as well: only a disk's
    // volume of this number lives on this drive.
    return volume.DeviceType == kDiskDeviceType && volume.DeviceNumber == deviceNumber;
  }
  // A volume of dynamic disks has no device number; its extents say where it lies.
  int error = 0;
  std::unique_ptr<platform::DeviceControl> opened =
      devices_.Open(VolumePath(volumeName), platform::DeviceAccess::None, &error);
  if (!opened) return false;
  const std::vector<uint32_t> disks =
      platform::ReadExtentDisks(opened->Send(platform::kVolumeGetDiskExtents, {}, kExtentsArea));
  if (disks.empty()) return false;
  std::string listed;
  for (const uint32_t disk : disks) listed += " " + std::to_string(disk);
  log.AddDebugLine("Found volume " + VolumePath(volumeName) + "      Disks:" + listed);
  return std::find(disks.begin(), disks.end(), deviceNumber) != disks.end();
}

platform::ControlAnswer PhysicalDrives::LockSoon(platform::DeviceControl& volume) {
  platform::ControlAnswer lock = volume.Send(platform::kLockVolume, {}, 0);
  for (int retry = 0; retry < kLockRetries && !lock.Ok(); ++retry) {
    pause_(kLockRetryMs);
    lock = volume.Send(platform::kLockVolume, {}, 0);
  }
  return lock;
}

Status PhysicalDrives::LockVolume(const std::string& volumeName, CopyLog& log) {
  const std::string path = VolumePath(volumeName);
  log.AddDebugLine("Locking " + path);
  int error = 0;
  std::unique_ptr<platform::DeviceControl> volume = devices_.Open(path, platform::DeviceAccess::Read, &error);
  if (!volume) {
    log.AddLineWithoutTimestamp("Invalid handle");
    return Failure{error, path + ": " + SystemMessageText(error)};
  }
  log.AddDebugLine("Got handle!");
  log.AddDebugLine("Locking volume...");
  // Files open on the volume keep it from locking; a new volume's first
  // visitors keep it only for a moment.
  if (const platform::ControlAnswer lock = LockSoon(*volume); !lock.Ok())
    return Failure{lock.error, "Unable to lock " + path + ": " + SystemMessageText(lock.error)};
  log.AddDebugLine("Done.");
  log.AddDebugLine("Dismounting volume...");
  if (const platform::ControlAnswer dismount = volume->Send(platform::kDismountVolume, {}, 0); !dismount.Ok()) {
    volume->Send(platform::kUnlockVolume, {}, 0);
    return Failure{dismount.error, "Unable to dismount " + path + ": " + SystemMessageText(dismount.error)};
  }
  log.AddDebugLine("Done.");
  log.AddDebugLine("Extending I/O...");
  // Only the last sectors of a volume need it; a refusal changes nothing else.
  volume->Send(platform::kAllowExtendedDasdIo, {}, 0);
  log.AddDebugLine("Done.");
  locked_.push_back(std::move(volume));
  return {};
}

// Windows mounts a dismounted volume again by itself at its next use.
std::vector<std::string> PhysicalDrives::ReleaseLockedVolumes(CopyLog&) {
  for (const std::unique_ptr<platform::DeviceControl>& volume : locked_) volume->Send(platform::kUnlockVolume, {}, 0);
  locked_.clear();
  return {};
}

// A refusal is not reported on Windows.
Status PhysicalDrives::RereadPartitionTable(platform::FileHandle& target) {
  platform::RereadPartitionTable(target);
  return {};
}

// A drive that no longer opens has gone, as far as the copy can tell.
bool PhysicalDrives::IsDrivePresent(const TDeviceTable& entry) {
  int error = 0;
  return devices_.Open(entry.DevicePath, platform::DeviceAccess::None, &error) != nullptr;
}

}  // namespace velkora
