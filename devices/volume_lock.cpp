#include "devices/volume_lock.h"

#include <algorithm>
#include <cerrno>

#include "common/copy_log.h"
#include "platform/errors.h"

namespace velkora {
namespace {

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> ActiveSwapNames(const platform::Sysfs& sysfs, const VolumeSources& sources) {
  std::vector<std::string> names;
  for (const std::string& path : platform::ReadActiveSwaps(sources.swaps)) {
    // A swap file is no volume: the file system that holds it is.
    const std::optional<uint64_t> device = platform::BlockDeviceNumberOfPath(path);
    if (!device) continue;
    if (std::optional<std::string> name = BlockDeviceName(sysfs, *device)) names.push_back(*name);
  }
  return names;
}

std::optional<uint64_t> DeviceOfBlock(const platform::Sysfs& sysfs, const std::string& name) {
  return platform::ParseDeviceNumber(sysfs.ReadText("class/block/" + name + "/dev").value_or(""));
}

}  // namespace

SystemDrives::~SystemDrives() {
  // A front end that ends between lock and release still gets its mounts back.
  if (!locked_.empty()) {
    struct Quiet final : LogSink {
      void AppendLogLine(const std::string&) override {}
    } quiet;
    CopyLog log(quiet);
    ReleaseLockedVolumes(log);
  }
}

std::vector<std::string> SystemDrives::ListVolumes() const {
  std::vector<std::string> names;
  const std::vector<platform::MountEntry> mounts = platform::ReadMountTable(sources_.mountTable);
  // What is mounted on top comes first, so that it is unmounted first.
  for (auto mount = mounts.rbegin(); mount != mounts.rend(); ++mount) {
    // File systems without a block device (proc, tmpfs) have no name there.
    std::optional<std::string> name = BlockDeviceName(catalog_.Sysfs(), mount->device);
    if (name && !Contains(names, *name)) names.push_back(*name);
  }
  for (const std::string& name : ActiveSwapNames(catalog_.Sysfs(), sources_))
    if (!Contains(names, name)) names.push_back(name);
  if (names.size() > kMaximumVolumes) names.resize(kMaximumVolumes);
  return names;
}

TVolumeDeviceNumber SystemDrives::GetVolumeDeviceNumber(const std::string& name) {
  TVolumeDeviceNumber result;
  for (const std::string& disk : DisksUnder(catalog_.Sysfs(), name)) {
    if (std::optional<uint32_t> number = catalog_.NumberOf(disk)) {
      result.Found = true;
      result.DeviceType = kDiskDeviceType;
      result.DeviceNumber = *number;
      result.PartitionNumber =
          static_cast<uint32_t>(catalog_.Sysfs().ReadNumber("class/block/" + name + "/partition").value_or(0));
      break;
    }
  }
  return result;
}

bool SystemDrives::HoldsRunningSystem(uint32_t deviceNumber) {
  for (const platform::MountEntry& mount : platform::ReadMountTable(sources_.mountTable)) {
    if (mount.mountPoint != "/") continue;
    const std::optional<std::string> name = BlockDeviceName(catalog_.Sysfs(), mount.device);
    if (!name) continue;
    const TVolumeDeviceNumber volume = GetVolumeDeviceNumber(*name);
    if (volume.Found && volume.DeviceNumber == deviceNumber) return true;
  }
  return false;
}

bool SystemDrives::LockDiskVolumes(uint32_t deviceNumber, CopyLog& log) {
  log.AddDebugLine("Looking for partitions...");
  const std::vector<std::string> volumes = ListVolumes();
  log.AddDebugLine("Done.");
  // Its root cannot be unmounted, but other mounts of it could, before the
  // root refused: refuse before touching any.
  if (HoldsRunningSystem(deviceNumber)) {
    log.AddDebugLine("The drive holds the running system");
    return false;
  }
  for (const std::string& name : volumes) {
    log.AddDebugLine("Getting device data...");
    const TVolumeDeviceNumber volume = GetVolumeDeviceNumber(name);
    log.AddDebugLine("Done.");
    if (!volume.Found) continue;
    log.AddDebugLine("Found partition " + name + "   " + "   DeviceType: " + std::to_string(volume.DeviceType) +
                     "   DeviceNumber: " + std::to_string(volume.DeviceNumber) +
                     "   Partition: " + std::to_string(volume.PartitionNumber));
    if (volume.DeviceNumber != deviceNumber) continue;
    if (!DismountVolume(name, log)) return false;
  }
  return ClaimDisk(deviceNumber, log);
}

bool SystemDrives::DismountVolume(const std::string& name, CopyLog& log) {
  const std::string path = DrivePath(name);
  log.AddDebugLine("Locking " + path);
  if (platform::ProbeOpen(path) != 0) {
    log.AddLineWithoutTimestamp("Invalid handle");
    return false;
  }
  log.AddDebugLine("Got handle!");
  log.AddDebugLine("Locking volume...");
  // Active swap cannot be let go of, as a page file cannot on other systems.
  if (Contains(ActiveSwapNames(catalog_.Sysfs(), sources_), name)) return false;
  log.AddDebugLine("Done.");
  log.AddDebugLine("Dismounting volume...");
  const std::optional<uint64_t> device = DeviceOfBlock(catalog_.Sysfs(), name);
  LockedVolume locked{name, {}, nullptr};
  bool dismounted = true;
  const std::vector<platform::MountEntry> mounts = platform::ReadMountTable(sources_.mountTable);
  for (auto mount = mounts.rbegin(); mount != mounts.rend() && dismounted; ++mount) {
    if (!device || mount->device != *device) continue;
    const int code = platform::Unmount(mount->mountPoint);
    if (code == 0) {
      locked.unmounted.insert(locked.unmounted.begin(), *mount);
    } else {
      log.AddDebugLine("Unable to unmount " + mount->mountPoint + ": " + SystemMessageText(code));
      dismounted = false;
    }
  }
  // What did come off goes back on at the release, also after a failure.
  if (!locked.unmounted.empty()) locked_.push_back(std::move(locked));
  if (!dismounted) return false;
  log.AddDebugLine("Done.");
  log.AddDebugLine("Extending I/O...");
  log.AddDebugLine("Done.");
  return true;
}

bool SystemDrives::ClaimDisk(uint32_t deviceNumber, CopyLog& log) {
  for (const CatalogDisk& disk : catalog_.Disks()) {
    if (disk.number != deviceNumber) continue;
    const std::string path = DrivePath(disk.name);
    log.AddDebugLine("Claiming " + path + "...");
    int error = 0;
    std::unique_ptr<platform::DiskClaim> claim = platform::DiskClaim::Take(path, &error);
    if (!claim) {
      log.AddDebugLine("Unable to claim " + path + ": " + SystemMessageText(error));
      return false;
    }
    log.AddDebugLine("Done.");
    locked_.push_back({disk.name, {}, std::move(claim)});
    return true;
  }
  return false;
}

void SystemDrives::ReleaseLockedVolumes(CopyLog& log) {
  for (LockedVolume& volume : locked_) volume.claim.reset();
  // File systems go back in the reverse order they came off, parents first.
  for (auto volume = locked_.rbegin(); volume != locked_.rend(); ++volume) MountAgain(*volume, log);
  locked_.clear();
}

void SystemDrives::MountAgain(const LockedVolume& volume, CopyLog& log) {
  const std::string devicePath = DrivePath(volume.name);
  std::string firstMountPoint;
  for (const platform::MountEntry& mount : volume.unmounted) {
    // Further mounts of the same file system are binds of the first one.
    const bool bind = !firstMountPoint.empty();
    const std::string bindFrom = bind ? firstMountPoint + (mount.root == "/" ? "" : mount.root) : "";
    const int code = platform::MountAgain(mount, devicePath, bindFrom);
    if (code != 0) {
      log.AddDebugLine("Unable to mount " + devicePath + " on " + mount.mountPoint + ": " + SystemMessageText(code));
    } else if (!bind && mount.root == "/") {
      firstMountPoint = mount.mountPoint;
    }
  }
}

void SystemDrives::RereadPartitionTable(platform::FileHandle& target) { platform::RereadPartitionTable(target); }

bool SystemDrives::IsDrivePresent(const TDeviceTable& entry) {
  const std::string name = entry.DevicePath.substr(entry.DevicePath.rfind('/') + 1);
  const platform::Sysfs& sysfs = catalog_.Sysfs();
  const std::string dir = "block/" + name + "/";
  if (sysfs.ReadNumber(dir + "size").value_or(0) <= 0) return false;
  if (platform::BlockDeviceNumberOfPath(entry.DevicePath) !=
      platform::ParseDeviceNumber(sysfs.ReadText(dir + "dev").value_or("")))
    return false;
  // A file-backed drive whose file can no longer be opened has gone with it.
  const std::optional<std::string> backingFile = sysfs.ReadText(dir + "loop/backing_file");
  if (!backingFile || backingFile->ends_with(" (deleted)")) return true;
  const int code = platform::ProbeOpen(*backingFile);
  return code == 0 || code == EACCES || code == EPERM;
}

}  // namespace velkora
