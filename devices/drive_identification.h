#pragma once
// What a drive is: model, firmware, serial number, size, sector size, bus,
// largest transfer, removable flag and IDE slave flag, all from the kernel's
// device tree, so that a user without rights to the drives sees them too.
#include <cstdint>
#include <string>

#include "common/endpoint_table.h"
#include "devices/identification_rules.h"
#include "platform/block_device.h"
#include "platform/sysfs.h"

namespace velkora {

// The two answers a drive's node would give, the logical sector size and the
// capacity, as the device tree gives them without opening the node (its size
// file counts 512-byte units whatever the sector size). Each returns 0 or the
// error code.
class DeviceTreeAnswers final : public platform::DriveAnswers {
 public:
  DeviceTreeAnswers(const platform::Sysfs& sysfs, const std::string& diskName)
      : sysfs_(sysfs), dir_("block/" + diskName + "/") {}
  int BytesPerSector(int64_t& bytes) const override;
  int Length(int64_t& bytes) const override;

 private:
  const platform::Sysfs& sysfs_;
  std::string dir_;
};

// Fills the record of the disk of that name, with `drive` giving the answers
// of its node. Returns 0 when the record is filled; -1 when the drive did not
// answer its first question (the record stays as it was, and the drive is
// left out); or the error code of a later question that failed, which ends
// the program with "Error accessing device: " (DeviceAccessErrorText).
int64_t IdentifyDevice(const platform::DriveAnswers& drive, const platform::Sysfs& sysfs, const std::string& diskName,
                       TIdentifyDeviceData& record);

// 1 for a disk at target 1 of its SCSI address (the second disk of an ATA
// channel), else 0.
uint8_t DetectIDESlave(const platform::Sysfs& sysfs, const std::string& diskName);

// The bus of a disk from its device chain, as the BusTypeName numbers go.
int64_t BusTypeOfDisk(const platform::Sysfs& sysfs, const std::string& diskName);

}  // namespace velkora
