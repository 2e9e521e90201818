/*
 * Joins the areas a probe found on a drive with the places where each is in use, by turning its
 * partition number into a device number through sysfs and looking that up among the mounts and
 * active swaps.
 */
#include "devices/drive_contents.h"

#include "platform/block_device.h"
#include "platform/mounts.h"

namespace velkora {
namespace {

// The device number of partition `number` of the disk (the disk itself for 0),
// when the kernel knows that partition.
std::optional<uint64_t> AreaDevice(const platform::Sysfs& sysfs, const std::string& disk, int number) {
  const std::string dir = "block/" + disk;
  if (number == 0) return platform::ParseDeviceNumber(sysfs.ReadText(dir + "/dev").value_or(""));
  // Other subdirectories of the disk, such as queue, have no partition file and count as 0, which
  // cannot equal the nonzero number sought here.
  for (const std::string& child : sysfs.List(dir))
    if (sysfs.ReadNumber(dir + "/" + child + "/partition").value_or(0) == number)
      return platform::ParseDeviceNumber(sysfs.ReadText(dir + "/" + child + "/dev").value_or(""));
  return std::nullopt;
}

}  // namespace

DriveOverview DescribeDriveContents(const platform::DriveContents& contents, const std::string& devicePath,
                                    const platform::Sysfs& sysfs, const std::string& mountTable,
                                    const std::string& swaps) {
  DriveOverview overview{contents.error, contents.tableType, {}};
  const std::string disk = devicePath.substr(devicePath.rfind('/') + 1);
  const std::vector<platform::MountEntry> mounts = platform::ReadMountTable(mountTable);
  const std::vector<std::string> swapAreas = platform::ReadActiveSwaps(swaps);
  for (const platform::ProbedArea& probed : contents.areas) {
    DriveArea area{probed.number, probed.size, probed.fsType, probed.label, {}};
    // An area without a known device number is still listed, with no mount points.
    if (const std::optional<uint64_t> device = AreaDevice(sysfs, disk, probed.number)) {
      // Numbers are compared, not paths, and a file system mounted in several places gets an entry
      // for each.
      for (const platform::MountEntry& mount : mounts)
        if (mount.device == *device) area.mountPoints.push_back(mount.mountPoint);
      for (const std::string& swap : swapAreas)
        if (platform::BlockDeviceNumberOfPath(swap) == device) area.mountPoints.push_back("[swap]");
    }
    overview.areas.push_back(area);
  }
  return overview;
}

}  // namespace velkora
