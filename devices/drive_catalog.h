#pragma once
// Which disks of the machine are drives, and the number each one keeps for
// the life of the process. Drive paths are "/dev/" and the disk's name.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/block_device.h"
#include "platform/sysfs.h"

namespace velkora {

struct CatalogDisk {
  std::string name;  // "sdb", "nvme0n1", "loop3"
  uint32_t number = 0;
  uint64_t device = 0;    // major:minor
  uint64_t sequence = 0;  // the kernel's number of the medium it held when listed (0: none)
};

// The medium a listed drive held when it was listed: every node opened for
// it later must still hold that one. A loop device attached to another file,
// or another card in the reader, is another drive under the same name.
platform::MediumPin PinOf(const CatalogDisk& disk);
bool HoldsListedMedium(const CatalogDisk& disk, const std::optional<platform::MediumPin>& now);
inline constexpr char kOtherMediumText[] = "it holds another medium than the drive listed";

class DriveCatalog {
 public:
  explicit DriveCatalog(platform::Sysfs sysfs = platform::Sysfs()) : sysfs_(std::move(sysfs)) {}

  const platform::Sysfs& Sysfs() const { return sysfs_; }

  // The drives present now: all other disks first, loop devices after them,
  // each group in the order of its numbers. The first listing numbers the
  // disks in natural order (sdb before sdaa, loop2 before loop10); a disk
  // that appears later gets the next free number, and a gone disk leaves a gap.
  std::vector<CatalogDisk> Disks();
  // The number of the drive of that name, when it is one (numbering it if new).
  std::optional<uint32_t> NumberOf(const std::string& diskName);

 private:
  bool IsDrive(const std::string& name) const;
  std::string KeyOf(const std::string& name) const;

  platform::Sysfs sysfs_;
  std::map<std::string, uint32_t> numbers_;
  uint32_t nextNumber_ = 0;
};

// The catalog of the running system, shared by everything in the process.
DriveCatalog& SystemDriveCatalog();

std::string DrivePath(const std::string& diskName);
bool IsLoopDeviceName(const std::string& name);
// Names in natural order: digit runs compare as numbers, and within one
// family of names a shorter letter run comes first ("sdz" before "sdaa").
bool NaturalLess(const std::string& a, const std::string& b);

// Whether the drive of that path is still attached: the kernel still has a
// disk of that name, with a size, behind the same node, and for a loop
// device its file can still be opened (or exists for others only). Asked
// without opening the drive.
bool IsDriveAttached(const platform::Sysfs& sysfs, const std::string& devicePath);

// The name of the block device with this number ("sdb1"), if the kernel has one.
std::optional<std::string> BlockDeviceName(const platform::Sysfs& sysfs, uint64_t device);
// The disks a block device lives on: itself for a disk, the disk of a
// partition, the disks under a stacked device.
std::vector<std::string> DisksUnder(const platform::Sysfs& sysfs, const std::string& blockName);

}  // namespace velkora
