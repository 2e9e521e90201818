#pragma once
// The drive services of the running system. A volume is a mounted file
// system or an active swap area on a drive (on the disk itself, one of its
// partitions, or stacked on them). A drive is reserved first (an advisory
// lock on its node that another copier's reservation runs into), then locking
// unmounts its file systems and claims the whole disk exclusively, so that
// nothing mounts, swaps on or opens it exclusively while a copy runs. Every
// step covers all drives on the drive's medium (loop devices over one file).
// Releasing ends the claims, mounts the file systems again where they were,
// with their options, onto the same folders (those of a drive the copy
// overwrote stay off: what they described is gone), and only then ends the
// reservations. Every node opened for a drive must still hold the medium the
// drive had when it was listed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/drive_catalog.h"
#include "devices/drive_log.h"
#include "devices/drive_services.h"
#include "platform/block_device.h"
#include "platform/mounts.h"

namespace velkora {

inline constexpr size_t kMaximumVolumes = 128;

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
  // Refuses a drive that no copy may ever take: one on whose medium the
  // system runs or active swap lives. The failure names the drive.
  Status MayEverBeTaken(uint32_t deviceNumber);

  // Opens the drive's node only while it holds the medium listed.
  Result<std::unique_ptr<platform::FileHandle>> OpenDrive(const TDeviceTable& drive, platform::Access access) override;
  Status ReserveDrive(uint32_t deviceNumber, CopyLog& log) override;
  Enumeration ListSourceDrives(EndpointState& state) override;
  Enumeration ListTargetDrives(EndpointState& state) override;
  DriveOverview DescribeContents(const TDeviceTable& drive) override;
  Status LockDiskVolumes(uint32_t deviceNumber, CopyLog& log) override;
  std::vector<std::string> ReleaseLockedVolumes(CopyLog& log) override;
  void MarkOverwritten(uint32_t deviceNumber) override;
  // The claims on the target's medium end first; the reservation stays
  // until the release.
  Status RereadPartitionTable(platform::FileHandle& target) override;
  bool IsDrivePresent(const TDeviceTable& entry) override;

  // The same steps telling their lines to any drive log (the helper sends
  // them on to the program that asked).
  Status ReserveDrive(uint32_t deviceNumber, DriveLog& log);
  Status LockDiskVolumes(uint32_t deviceNumber, DriveLog& log);
  std::vector<std::string> ReleaseLockedVolumes(DriveLog& log);
  // The same re-read through a node of the drive opened for it.
  Status RereadPartitionTable(const platform::OwnedDescriptor& node);
  // Whether a reservation or a lock is held, to be released.
  bool HoldsAnything() const { return !locked_.empty() || !reserved_.empty(); }

 private:
  // A mount taken off, and the trail of its mount point taken right after:
  // it goes back only onto that same folder.
  struct UnmountedMount {
    platform::MountEntry entry;
    std::optional<platform::FolderTrail> trail;
  };
  struct UnmountedVolume {
    std::string name;
    std::vector<UnmountedMount> mounts;  // in the order they were mounted
  };
  // One drive locked for the copy, with the other drives on its medium.
  struct LockedDrive {
    uint32_t deviceNumber = 0;
    bool overwritten = false;              // its file systems stay off at the release
    std::vector<UnmountedVolume> volumes;  // in the order they came off
    std::vector<std::unique_ptr<platform::DiskClaim>> claims;
  };
  struct Reservation {
    uint32_t deviceNumber = 0;
    std::vector<std::unique_ptr<platform::DriveReservation>> nodes;
  };
  bool IsReserved(uint32_t deviceNumber) const;
  void EndClaimsOn(uint64_t device);
  Status RereadOutcome(uint64_t device, int error) const;
  Status DismountVolume(const std::string& name, LockedDrive& drive, DriveLog& log);
  Status ClaimDisks(const std::vector<CatalogDisk>& medium, LockedDrive& drive, DriveLog& log);
  void MountAgain(const UnmountedVolume& volume, std::vector<std::string>& failures, DriveLog& log);

  DriveCatalog& catalog_;
  VolumeSources sources_;
  std::vector<Reservation> reserved_;
  std::vector<LockedDrive> locked_;  // in the order the drives were locked
};

}  // namespace velkora
