/*
 * Builds a disk's identification record from sysfs texts and numbers. IdentifyDevice first asks
 * for sector size and length, then reads the transfer limits and the removable flag, and gives up
 * if one of these cannot be had. Model, firmware and serial number are optional and may stay
 * empty. The bus comes from the disk's device chain and name, and decides whether the slave flag
 * is looked up at all.
 */
#include "devices/drive_identification.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <regex>

#include "common/copy_log.h"
#include "common/device_text.h"
#include "devices/drive_catalog.h"

namespace velkora {
namespace {

// The bus numbers that BusTypeName names.
enum BusType : int64_t {
  kBusUnknown = 0,
  kBusScsi = 1,
  kBusAta = 3,
  kBusFibre = 6,
  kBusUsb = 7,
  kBusRaid = 8,
  kBusIscsi = 9,
  kBusSas = 10,
  kBusSata = 11,
  kBusSd = 12,
  kBusMmc = 13,
  kBusVirtual = 14,
  kBusFileBackedVirtual = 15,
  kBusNvme = 17,
};

constexpr size_t kUnitSerialPageHeader = 4;

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The whole last component must match, so "usb[0-9]+" accepts "usb2" but not "usb2-port1".
bool ChainHas(const std::vector<std::string>& chain, const std::regex& pattern) {
  return std::any_of(chain.begin(), chain.end(),
                     [&](const std::string& dir) { return std::regex_match(BaseName(dir), pattern); });
}

// Transport directories decide before the driver name does. "sata" must be tested before "ata",
// which it contains: "sata_nv" gives SATA, "ata_piix" gives ATA. An unreadable driver name ends as
// plain SCSI.
int64_t ScsiHostBus(const platform::Sysfs& sysfs, const std::string& hostDir) {
  if (sysfs.Exists(hostDir + "/sas_host")) return kBusSas;
  if (sysfs.Exists(hostDir + "/iscsi_host")) return kBusIscsi;
  if (sysfs.Exists(hostDir + "/fc_host")) return kBusFibre;
  const std::string driver = sysfs.ReadText(hostDir + "/scsi_host/" + BaseName(hostDir) + "/proc_name").value_or("");
  if (StartsWith(driver, "ahci") || StartsWith(driver, "sata")) return kBusSata;
  if (driver.find("ata") != std::string::npos) return kBusAta;
  return kBusScsi;
}

std::string DeviceText(const platform::Sysfs& sysfs, const std::string& file) {
  return TrimControlAndBlanks(sysfs.ReadText(file).value_or(""));
}

std::string FirstText(const platform::Sysfs& sysfs, std::initializer_list<std::string> files) {
  for (const std::string& file : files)
    if (std::string text = DeviceText(sysfs, file); !text.empty()) return text;
  return {};
}

// The serial number page: a 4-byte header whose last byte is the length.
std::string UnitSerialPage(const platform::Sysfs& sysfs, const std::string& file) {
  const std::string page = sysfs.ReadBytes(file).value_or("");
  // A page no longer than its header holds no serial number; this also keeps page[3] and the
  // subtraction below in range.
  if (page.size() <= kUnitSerialPageHeader) return {};
  // The cast keeps lengths above 127 from turning negative. The smaller value wins: a length byte
  // of 20 with only 12 bytes after the header takes 12.
  const size_t length = std::min<size_t>(static_cast<unsigned char>(page[3]), page.size() - kUnitSerialPageHeader);
  std::string text = page.substr(kUnitSerialPageHeader, length);
  text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
  return TrimControlAndBlanks(text);
}

// A file-backed drive is best told apart by its file.
std::string LoopProduct(const platform::Sysfs& sysfs, const std::string& dir) {
  std::string file = sysfs.ReadText(dir + "loop/backing_file").value_or("");
  return TrimControlAndBlanks(BaseName(file));
}

}  // namespace

namespace {

constexpr int64_t kSizeFileUnit = 512;

// A file that reads but holds no number is as good as one that cannot be read.
int ReadCount(const platform::Sysfs& sysfs, const std::string& file, int64_t& value) {
  int code = 0;
  const std::optional<int64_t> number = sysfs.ReadNumber(file, &code);
  if (!number) return code != 0 ? code : EIO;
  value = *number;
  return 0;
}

}  // namespace

int DeviceTreeAnswers::BytesPerSector(int64_t& bytes) const {
  return ReadCount(sysfs_, dir_ + "queue/logical_block_size", bytes);
}

int DeviceTreeAnswers::Length(int64_t& bytes) const {
  int64_t units = 0;
  if (const int code = ReadCount(sysfs_, dir_ + "size", units); code != 0) return code;
  bytes = units * kSizeFileUnit;
  return 0;
}

int64_t BusTypeOfDisk(const platform::Sysfs& sysfs, const std::string& diskName) {
  const std::vector<std::string> chain = sysfs.ResolvedChain("block/" + diskName);
  // USB goes first because USB storage also sits behind a SCSI host and would otherwise get that
  // host's bus.
  if (ChainHas(chain, std::regex("usb[0-9]+"))) return kBusUsb;
  if (StartsWith(diskName, "nvme")) return kBusNvme;
  if (StartsWith(diskName, "mmcblk"))
    return sysfs.ReadText("block/" + diskName + "/device/type").value_or("") == "MMC" ? kBusMmc : kBusSd;
  const std::regex host("host[0-9]+");
  // Asked before the virtio test: a disk whose chain has both a SCSI host and a virtio device is
  // classed by its host.
  for (const std::string& dir : chain)
    if (std::regex_match(BaseName(dir), host)) return ScsiHostBus(sysfs, dir);
  if (ChainHas(chain, std::regex("virtio[0-9]+|xen.*|vbd-.*"))) return kBusVirtual;
  // Loop and md disks live under devices/virtual too, so their names must be tested before that
  // general case.
  if (IsLoopDeviceName(diskName)) return kBusFileBackedVirtual;
  if (StartsWith(diskName, "md")) return kBusRaid;
  if (!chain.empty() && StartsWith(chain.front(), "devices/virtual/")) return kBusVirtual;
  return kBusUnknown;
}

uint8_t DetectIDESlave(const platform::Sysfs& sysfs, const std::string& diskName) {
  // The device link names the SCSI address host:channel:target:lun.
  const std::string address = sysfs.LinkName("block/" + diskName + "/device").value_or("");
  std::smatch parts;
  // The captured group is the target: "1:0:1:0" gives 1, "0:0:0:0" gives 0. A missing link leaves
  // an empty address, which does not match.
  if (!std::regex_match(address, parts, std::regex("[0-9]+:[0-9]+:([0-9]+):[0-9]+"))) return 0;
  return parts[1] == "1" ? 1 : 0;
}

int64_t IdentifyDevice(const platform::DriveAnswers& drive, const platform::Sysfs& sysfs, const std::string& diskName,
                       TIdentifyDeviceData& record) {
  const std::string dir = "block/" + diskName + "/";
  int64_t bytesPerSector = 0;
  if (drive.BytesPerSector(bytesPerSector) != 0) return -1;
  int64_t length = 0;
  if (const int code = drive.Length(length); code != 0) return code;
  int code = 0;
  const std::optional<int64_t> maxSectorsKb = sysfs.ReadNumber(dir + "queue/max_sectors_kb", &code);
  if (!maxSectorsKb) return code;
  const std::optional<int64_t> maxHardwareKb = sysfs.ReadNumber(dir + "queue/max_hw_sectors_kb", &code);
  if (!maxHardwareKb) return code;
  const std::optional<int64_t> removable = sysfs.ReadNumber(dir + "removable", &code);
  if (!removable) return code;

  // Filled aside and copied to the caller's record at the end, so an early return above leaves
  // that record untouched.
  TIdentifyDeviceData found;
  std::string vendor = DeviceText(sysfs, dir + "device/vendor");
  // A vendor such as "0x1af4" is an ID number, not a name to show.
  if (StartsWith(vendor, "0x")) vendor.clear();
  std::string product = FirstText(sysfs, {dir + "device/model", dir + "device/name"});
  if (product.empty() && IsLoopDeviceName(diskName)) product = LoopProduct(sysfs, dir);
  // Without a vendor the model starts with a blank, as in " disk.img"; DriveRowOf trims it for
  // display.
  found.Model = vendor + " " + product;
  found.FW = FirstText(sysfs, {dir + "device/rev", dir + "device/firmware_rev"});
  std::string serial = FirstText(sysfs, {dir + "device/serial", dir + "serial"});
  if (serial.empty()) serial = UnitSerialPage(sysfs, dir + "device/vpd_pg80");
  found.SN = DecodeSerialNumber(serial);
  // The test also prevents a division by zero. A length of 4,096,000 bytes in 4096-byte sectors
  // gives 1000.
  found.LBA = bytesPerSector >= 512 ? length / bytesPerSector : 0;
  found.BusType = BusTypeOfDisk(sysfs, diskName);
  if (found.BusType == kBusAta || found.BusType == kBusSata) found.IsIDESlave = DetectIDESlave(sysfs, diskName);
  found.RemovableMedia = *removable != 0;
  // At least 512, so the division for the largest transfer is never by zero.
  found.SectorSize = std::max<int64_t>(bytesPerSector, 512);
  // The limits are in units of 1024 bytes. With 1280 and 32767 the smaller gives 1,310,720 bytes,
  // or 2560 sectors of 512 bytes, before the cap of kLargestTransferSectors.
  const int64_t largestTransfer = std::min(*maxSectorsKb, *maxHardwareKb) * 1024;
  found.MaximumSectorsTransfer = std::min(largestTransfer / found.SectorSize, kLargestTransferSectors);
  record = found;
  return 0;
}

}  // namespace velkora
