#pragma once
// The drive services of the running system. A volume is a mounted file
// system or an active swap area on a drive (on the disk itself, one of its
// partitions, or stacked on them). Locking a drive unmounts its file systems
// and then claims the whole disk exclusively, so that nothing mounts, swaps
// on or opens it exclusively while a copy runs; releasing ends the claims and
// mounts the file systems again where they were, with their options.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/drive_catalog.h"
#include "devices/drive_services.h"
#include "platform/block_device.h"
#include "platform/mounts.h"

namespace velkora {

inline constexpr size_t kMaximumVolumes = 128;
inline constexpr uint32_t kDiskDeviceType = 7;

struct TVolumeDeviceNumber {
  bool Found = false;
  uint32_t DeviceType = 0;
  uint32_t DeviceNumber = 0;     // the drive number of the disk that holds the volume
  uint32_t PartitionNumber = 0;  // 0 for a whole disk
};

// Where the kernel lists mounts and swap areas.
struct VolumeSources {
  std::string mountTable = "/proc/self/mountinfo";
  std::string swaps = "/proc/swaps";
};

class SystemDrives final : public DriveServices {
 public:
  explicit SystemDrives(DriveCatalog& catalog, VolumeSources sources = {}) : catalog_(catalog), sources_(sources) {}
  ~SystemDrives() override;

  // The names of the volumes ("sdb1", "loop3"), file systems mounted on top
  // first, then swap areas; at most 128.
  std::vector<std::string> ListVolumes() const;
  TVolumeDeviceNumber GetVolumeDeviceNumber(const std::string& name);
  // Whether the drive holds the file system the system runs from.
  bool HoldsRunningSystem(uint32_t deviceNumber);

  bool LockDiskVolumes(uint32_t deviceNumber, CopyLog& log) override;
  void ReleaseLockedVolumes(CopyLog& log) override;
  void RereadPartitionTable(platform::FileHandle& target) override;
  bool IsDrivePresent(const TDeviceTable& entry) override;

 private:
  struct LockedVolume {
    std::string name;
    std::vector<platform::MountEntry> unmounted;  // in the order they were mounted
    std::unique_ptr<platform::DiskClaim> claim;
  };
  bool DismountVolume(const std::string& name, CopyLog& log);
  bool ClaimDisk(uint32_t deviceNumber, CopyLog& log);
  void MountAgain(const LockedVolume& volume, CopyLog& log);

  DriveCatalog& catalog_;
  VolumeSources sources_;
  std::vector<LockedVolume> locked_;
};

}  // namespace velkora
