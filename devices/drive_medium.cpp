#include "devices/drive_medium.h"

#include <algorithm>

#include "platform/block_device.h"

namespace velkora {
namespace {

template <typename T>
bool Overlap(const std::vector<T>& a, const std::vector<T>& b) {
  return std::any_of(a.begin(), a.end(),
                     [&b](const T& item) { return std::find(b.begin(), b.end(), item) != b.end(); });
}

template <typename T>
bool Holds(const std::vector<T>& items, const T& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The disks under a block device; a device the kernel does not describe
// stands for itself.
std::vector<std::string> DisksOf(const platform::Sysfs& sysfs, uint64_t device) {
  const std::optional<std::string> name = BlockDeviceName(sysfs, device);
  return name ? DisksUnder(sysfs, *name) : std::vector<std::string>{platform::DeviceNumberText(device)};
}

// The file a loop device keeps its bytes in. Its node says exactly which
// file (device and inode, whatever its name now), but only to those who may
// open the node; the device tree names it by path, which serves while the
// file is still there under that name.
std::optional<platform::EndpointIdentity> BackingFile(const platform::Sysfs& sysfs, const std::string& disk,
                                                      uint64_t device) {
  if (std::optional<platform::EndpointIdentity> file = platform::LoopBackingFile(DrivePath(disk), device)) return file;
  const std::optional<std::string> path = sysfs.ReadText("block/" + disk + "/loop/backing_file");
  if (!path || path->ends_with(" (deleted)")) return std::nullopt;
  std::optional<platform::EndpointIdentity> file = platform::IdentityOfPath(*path);
  if (!file || file->isBlockDevice) return std::nullopt;
  return file;
}

// Only loop devices keep their bytes in a file; other disks are not asked.
void AddBackingFile(const platform::Sysfs& sysfs, const std::string& disk, uint64_t device, MediumParts& parts) {
  if (!IsLoopDeviceName(disk)) return;
  if (const std::optional<platform::EndpointIdentity> file = BackingFile(sysfs, disk, device))
    if (!Holds(parts.files, *file)) parts.files.push_back(*file);
}

}  // namespace

bool MediumParts::Shares(const MediumParts& other) const {
  return Overlap(disks, other.disks) || Overlap(files, other.files);
}

MediumParts MediumOf(const platform::Sysfs& sysfs, const platform::EndpointIdentity& identity) {
  if (!identity.isBlockDevice) return {{}, {identity}};
  MediumParts parts;
  for (const std::string& disk : DisksOf(sysfs, identity.device)) {
    parts.disks.push_back(disk);
    const std::optional<uint64_t> device =
        platform::ParseDeviceNumber(sysfs.ReadText("class/block/" + disk + "/dev").value_or(""));
    if (device) AddBackingFile(sysfs, disk, *device, parts);
  }
  return parts;
}

MediumParts MediumOfPath(const platform::Sysfs& sysfs, const std::string& path) {
  const std::optional<platform::EndpointIdentity> identity = platform::IdentityOfPath(path);
  return identity ? MediumOf(sysfs, *identity) : MediumParts{};
}

MediumParts MediumOfSource(const platform::Sysfs& sysfs, const EndpointState& state) {
  const TDeviceTable& source = state.Source();
  if (!source.IsFile) return MediumOfPath(sysfs, source.DevicePath);
  // The file that was probed, whatever bears its name now.
  if (state.sourceFileIdentity) return MediumOf(sysfs, *state.sourceFileIdentity);
  return MediumOfPath(sysfs, source.FilePath);
}

bool IsOnMedium(const platform::Sysfs& sysfs, const CatalogDisk& drive, const MediumParts& medium) {
  if (Holds(medium.disks, drive.name)) return true;
  if (medium.files.empty()) return false;
  MediumParts parts;
  AddBackingFile(sysfs, drive.name, drive.device, parts);
  return Overlap(parts.files, medium.files);
}

std::vector<CatalogDisk> DrivesOfMedium(DriveCatalog& catalog, uint32_t number) {
  const std::vector<CatalogDisk> disks = catalog.Disks();
  const auto drive =
      std::find_if(disks.begin(), disks.end(), [number](const CatalogDisk& disk) { return disk.number == number; });
  if (drive == disks.end()) return {};
  MediumParts medium{{drive->name}, {}};
  AddBackingFile(catalog.Sysfs(), drive->name, drive->device, medium);
  std::vector<CatalogDisk> drives{*drive};
  for (const CatalogDisk& disk : disks)
    if (disk.number != number && IsOnMedium(catalog.Sysfs(), disk, medium)) drives.push_back(disk);
  return drives;
}

}  // namespace velkora
