#include "devices/drive_enumeration.h"

#include "devices/drive_identification.h"
#include "devices/drive_medium.h"
#include "platform/block_device.h"

namespace velkora {
namespace {

Enumeration FillTable(TDeviceTableArray& table, int64_t& count, DriveCatalog& catalog, const MediumParts& leftOut) {
  Enumeration result;
  count = 0;
  for (const CatalogDisk& disk : catalog.Disks()) {
    if (count >= kMaximumDrivesListed) break;
    const std::string path = DrivePath(disk.name);
    // A drive without a node cannot be opened; a node left from an earlier
    // disk of that name is not this disk. The node itself is not opened:
    // listing needs no rights.
    if (platform::BlockDeviceNumberOfPath(path) != disk.device) continue;
    TIdentifyDeviceData identity;
    const int64_t identified =
        IdentifyDevice(DeviceTreeAnswers(catalog.Sysfs(), disk.name), catalog.Sysfs(), disk.name, identity);
    if (identified > 0) {
      result.fatalError = static_cast<int>(identified);
      return result;
    }
    if (identified != 0 || IsOnMedium(catalog.Sysfs(), disk, leftOut)) continue;
    TDeviceTable& entry = table.At(++count);
    entry = TDeviceTable{};
    entry.DevicePath = path;
    entry.DeviceNumber = disk.number;
    entry.IdentifyData = identity;
  }
  table.At(++count) = FileEntry();
  result.found = count - 1;
  return result;
}

}  // namespace

Enumeration EnumerateSourceDrives(EndpointState& state, DriveCatalog& catalog) {
  return FillTable(state.SourceTable, state.SourceCount, catalog, {});
}

Enumeration EnumerateTargetDrives(EndpointState& state, DriveCatalog& catalog) {
  return FillTable(state.TargetTable, state.TargetCount, catalog, MediumOfSource(catalog.Sysfs(), state));
}

}  // namespace velkora
