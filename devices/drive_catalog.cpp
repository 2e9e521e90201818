/*
 * Lists the machine's drives from sysfs and gives each a number that stays with it while the
 * catalog lives. Names are filtered, put in natural order and numbered on first sight, then listed
 * by number with loop devices last. The remaining functions work without the catalog: they order
 * names, compare a listed disk with the medium there now, test whether a drive is still attached,
 * and trace a block device down to the disks beneath it.
 */
#include "devices/drive_catalog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>

#include "platform/block_device.h"

namespace velkora {
namespace {

constexpr int64_t kOpticalDeviceType = 5;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Splits "nvme0n1" into "nvme", "0", "n", "1".
std::vector<std::string> Runs(const std::string& name) {
  std::vector<std::string> runs;
  for (char c : name) {
    const bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
    if (runs.empty() || (std::isdigit(static_cast<unsigned char>(runs.back()[0])) != 0) != digit) runs.emplace_back();
    runs.back() += c;
  }
  return runs;
}

// Both runs must be non-empty. Length decides first, so "2" comes before "10" and "sdz" before
// "sdaa"; runs of equal length compare character by character.
int CompareRuns(const std::string& a, const std::string& b) {
  const bool digits = std::isdigit(static_cast<unsigned char>(a[0])) && std::isdigit(static_cast<unsigned char>(b[0]));
  const bool sameFamily = a[0] == b[0];
  if ((digits || sameFamily) && a.size() != b.size()) {
    // Leading zeros do not occur in disk names; a longer run is a larger number
    // or a later name of the same family.
    return a.size() < b.size() ? -1 : 1;
  }
  return a.compare(b);
}

// Without a slash, rfind gives npos, which wraps to 0 when 1 is added, and the whole text is
// returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  const std::vector<std::string> left = Runs(a), right = Runs(b);
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const int order = CompareRuns(left[i], right[i]);
    if (order != 0) return order < 0;
  }
  // When all shared runs are equal, the shorter name comes first: "nvme0" before "nvme0n1".
  return left.size() < right.size();
}

bool IsLoopDeviceName(const std::string& name) { return StartsWith(name, "loop"); }

std::string DrivePath(const std::string& diskName) { return "/dev/" + diskName; }

bool DriveCatalog::IsDrive(const std::string& name) const {
  const std::string dir = "block/" + name + "/";
  if (StartsWith(name, "zram") || StartsWith(name, "ram")) return false;
  if (sysfs_.Exists(dir + "partition") || sysfs_.Exists(dir + "dm")) return false;
  // A missing attribute counts as not hidden, whereas a missing size below counts as zero and
  // rules the device out.
  if (sysfs_.ReadNumber(dir + "hidden").value_or(0) == 1) return false;
  if (sysfs_.ReadNumber(dir + "size").value_or(0) <= 0) return false;
  return sysfs_.ReadNumber(dir + "device/type").value_or(0) != kOpticalDeviceType;
}

// A disk that goes and comes back under the same name is a new disk: the
// kernel's sequence number tells them apart.
std::string DriveCatalog::KeyOf(const std::string& name) const {
  const std::string dir = "block/" + name + "/";
  // Gives "sda#12" from a sequence number of 12, or "sda#8:0" from the device number where there
  // is none.
  return name + "#" + sysfs_.ReadText(dir + "diskseq").value_or(sysfs_.ReadText(dir + "dev").value_or(""));
}

platform::MediumPin PinOf(const CatalogDisk& disk) { return {disk.device, disk.sequence, std::nullopt}; }

bool HoldsListedMedium(const CatalogDisk& disk, const std::optional<platform::MediumPin>& now) {
  return now && platform::SameMedium(PinOf(disk), *now);
}

std::vector<CatalogDisk> DriveCatalog::Disks() {
  std::vector<std::string> names = sysfs_.List("block");
  std::erase_if(names, [this](const std::string& name) { return !IsDrive(name); });
  auto listingOrder = [](const std::string& a, const std::string& b) {
    if (IsLoopDeviceName(a) != IsLoopDeviceName(b)) return IsLoopDeviceName(b);
    return NaturalLess(a, b);
  };
  std::sort(names.begin(), names.end(), listingOrder);
  std::vector<CatalogDisk> disks;
  for (const std::string& name : names) {
    const std::string key = KeyOf(name);
    // Numbers follow the natural order within one listing but the order of arrival across
    // listings. If sda and sdc are 1 apart and sdb appears later, sdb gets the higher number. A
    // number is not given out again.
    if (!numbers_.contains(key)) numbers_[key] = nextNumber_++;
    const uint64_t device =
        platform::ParseDeviceNumber(sysfs_.ReadText("block/" + name + "/dev").value_or("")).value_or(0);
    // Zero stands for a sequence number that could not be read.
    const auto sequence = static_cast<uint64_t>(sysfs_.ReadNumber("block/" + name + "/diskseq").value_or(0));
    disks.push_back({name, numbers_[key], device, sequence});
  }
  std::stable_sort(disks.begin(), disks.end(), [](const CatalogDisk& a, const CatalogDisk& b) {
    if (IsLoopDeviceName(a.name) != IsLoopDeviceName(b.name)) return IsLoopDeviceName(b.name);
    return a.number < b.number;
  });
  return disks;
}

std::optional<uint32_t> DriveCatalog::NumberOf(const std::string& diskName) {
  // This takes a full listing, so asking for a number can also assign new ones.
  for (const CatalogDisk& disk : Disks())
    if (disk.name == diskName) return disk.number;
  return std::nullopt;
}

DriveCatalog& SystemDriveCatalog() {
  // One catalog for the whole process, so that callers see the same numbers.
  static DriveCatalog catalog;
  return catalog;
}

bool IsDriveAttached(const platform::Sysfs& sysfs, const std::string& devicePath) {
  const std::string dir = "block/" + BaseName(devicePath) + "/";
  if (sysfs.ReadNumber(dir + "size").value_or(0) <= 0) return false;
  // The node at this path must be the very device that sysfs lists under the name.
  if (platform::BlockDeviceNumberOfPath(devicePath) !=
      platform::ParseDeviceNumber(sysfs.ReadText(dir + "dev").value_or("")))
    return false;
  // A file-backed drive whose file can no longer be opened has gone with it.
  const std::optional<std::string> backingFile = sysfs.ReadText(dir + "loop/backing_file");
  // The kernel adds this suffix once the file is unlinked; the loop device still holds it open, so
  // the drive still works.
  if (!backingFile || backingFile->ends_with(" (deleted)")) return true;
  const int code = platform::ProbeOpen(*backingFile);
  // Being refused access still shows that the file exists.
  return code == 0 || code == EACCES || code == EPERM;
}

std::optional<std::string> BlockDeviceName(const platform::Sysfs& sysfs, uint64_t device) {
  const std::vector<std::string> chain = sysfs.ResolvedChain("dev/block/" + platform::DeviceNumberText(device));
  if (chain.empty()) return std::nullopt;
  return BaseName(chain.front());
}

std::vector<std::string> DisksUnder(const platform::Sysfs& sysfs, const std::string& blockName) {
  const std::string dir = "class/block/" + blockName;
  if (sysfs.Exists(dir + "/partition")) {
    const std::vector<std::string> chain = sysfs.ResolvedChain(dir);
    // The chain runs from the device up to its parents, so for sda1 the second entry is sda.
    return chain.size() > 1 ? std::vector<std::string>{BaseName(chain[1])} : std::vector<std::string>{};
  }
  std::vector<std::string> slaves = sysfs.List(dir + "/slaves");
  // Nothing lies beneath it, so it is itself the disk; this ends the recursion.
  if (slaves.empty()) return {blockName};
  std::sort(slaves.begin(), slaves.end(), NaturalLess);
  std::set<std::string> seen;
  std::vector<std::string> disks;
  for (const std::string& slave : slaves)
    for (const std::string& disk : DisksUnder(sysfs, slave))
      if (seen.insert(disk).second) disks.push_back(disk);
  return disks;
}

}  // namespace velkora
