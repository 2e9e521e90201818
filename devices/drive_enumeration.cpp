#include "devices/drive_enumeration.h"

#include <cerrno>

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
    int error = 0;
    std::unique_ptr<platform::BlockDevice> drive = platform::BlockDevice::Open(path, &error);
    if (!drive) {
      if (error == EACCES || error == EPERM) result.accessDenied = true;
      continue;
    }
    // A node left from an earlier disk of that name is not this disk.
    if (drive->DeviceNumber() != disk.device) continue;
    TIdentifyDeviceData identity;
    const int64_t identified = IdentifyDevice(*drive, catalog.Sysfs(), disk.name, identity);
    if (identified > 0) {
      result.fatalError = static_cast<int>(identified);
      return result;
    }
    if (identified != 0 || IsOnMedium(disk, leftOut)) continue;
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
