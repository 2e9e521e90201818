#pragma once
// The drive services of Windows, over its device namespace: the drives are
// "\\.\PhysicalDrive" and a number from 0 to 255, identified through their
// storage controls; the volumes of a drive are locked and dismounted for a
// copy and unlocked after it. Plain C++ over the device controls, so tests
// replay recorded answers of drives these machines lack, on either system.
//
// A volume belongs to a drive by its device number or, for the volumes of
// dynamic disks (spanned, striped, mirrored), which have none, by the disks
// its extents lie on. A volume that will not lock is asked again for about
// two seconds: Explorer, Defender and the indexer open a volume that has just
// appeared and let it go soon after.
//
// No drive is reserved apart from its handles: the copy opens a target drive
// without sharing, so a second copier of it fails when it opens it, before it
// has locked anything.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/drive_services.h"
#include "platform/device_control.h"
#include "platform/pause.h"

namespace velkora {

inline constexpr uint32_t kLastDriveNumber = 255;

// "\\.\PhysicalDrive" and the number.
std::string PhysicalDrivePath(uint32_t number);

class PhysicalDrives final : public DriveServices {
 public:
  explicit PhysicalDrives(platform::DeviceNamespace& devices, platform::Pause pause = platform::PauseMilliseconds)
      : devices_(devices), pause_(std::move(pause)) {}
  ~PhysicalDrives() override;
  PhysicalDrives(const PhysicalDrives&) = delete;
  PhysicalDrives& operator=(const PhysicalDrives&) = delete;

  TVolumeDeviceNumber GetVolumeDeviceNumber(const std::string& volumeName);

  Enumeration ListSourceDrives(EndpointState& state) override;
  Enumeration ListTargetDrives(EndpointState& state) override;
  DriveOverview DescribeContents(const TDeviceTable& drive) override;
  Status ReserveDrive(uint32_t deviceNumber, CopyLog& log) override;
  Status LockDiskVolumes(uint32_t deviceNumber, CopyLog& log) override;
  std::vector<std::string> ReleaseLockedVolumes(CopyLog& log) override;
  Status RereadPartitionTable(platform::FileHandle& target) override;
  bool IsDrivePresent(const TDeviceTable& entry) override;

 private:
  Enumeration FillTable(TDeviceTableArray& table, int64_t& count, const std::string& leftOut);
  bool IsVolumeOfDrive(const std::string& volumeName, uint32_t deviceNumber, CopyLog& log);
  Status LockVolume(const std::string& volumeName, CopyLog& log);
  platform::ControlAnswer LockSoon(platform::DeviceControl& volume);

  platform::DeviceNamespace& devices_;
  platform::Pause pause_;
  // The volumes locked for the copy, in the order they were locked.
  std::vector<std::unique_ptr<platform::DeviceControl>> locked_;
};

}  // namespace velkora
