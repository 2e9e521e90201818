#include "devices/physical_drive_identification.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/device_text.h"
#include "platform/locale_text.h"

namespace velkora {
namespace {

// The answer areas, as large as any of these answers.
constexpr size_t kAnswerSize = 512;
constexpr size_t kSmartVersionSize = 28;

// STORAGE_PROPERTY_QUERY: PropertyId, QueryType, one byte of parameters.
constexpr uint32_t kStorageDeviceProperty = 0;
constexpr uint32_t kStorageAdapterProperty = 1;
constexpr size_t kPropertyQuerySize = 12;

// Where the fields stand in their answers.
constexpr size_t kBytesPerSectorOffset = 20;                           // DISK_GEOMETRY
constexpr size_t kLengthOffset = 0;                                    // GET_LENGTH_INFORMATION
constexpr size_t kMaximumTransferOffset = 8;                           // STORAGE_ADAPTER_DESCRIPTOR
constexpr size_t kAdapterBusTypeOffset = 24;                           // STORAGE_ADAPTER_DESCRIPTOR
constexpr size_t kRemovableMediaOffset = 10;                           // STORAGE_DEVICE_DESCRIPTOR
constexpr std::array<size_t, 4> kTextOffsetFields = {12, 16, 20, 24};  // vendor, product, revision, serial
constexpr size_t kIdeDeviceMapOffset = 3;                              // GETVERSIONINPARAMS
constexpr size_t kFirstTargetIdOffset = 13;                            // SCSI_ADAPTER_BUS_INFO, first inquiry record
constexpr uint8_t kSlavePositions = 0xAA;                              // bits 1, 3, 5 and 7 of the device map

constexpr int64_t kBusAta = 3;
constexpr int64_t kBusSata = 11;

uint64_t LittleEndian(const std::vector<uint8_t>& area, size_t offset, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = bytes; i-- > 0;) value = value << 8 | area[offset + i];
  return value;
}

std::vector<uint8_t> ZeroedArea() { return std::vector<uint8_t>(kAnswerSize, 0); }

std::vector<uint8_t> PropertyQuery(uint32_t propertyId) {
  std::vector<uint8_t> query(kPropertyQuerySize, 0);
  query[0] = static_cast<uint8_t>(propertyId);
  return query;
}

// A text of the device descriptor: from its offset to the first zero byte,
// never past the bytes returned or the answer area. Offset 0 means none.
std::string DescriptorText(const platform::ControlAnswer& answer, size_t offsetField) {
  const auto offset = static_cast<size_t>(LittleEndian(answer.area, offsetField, 4));
  const size_t end = std::min(answer.returned, answer.area.size());
  if (offset == 0 || offset >= end) return {};
  const auto first = answer.area.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto last = std::find(first, answer.area.begin() + static_cast<std::ptrdiff_t>(end), 0);
  // Each byte is a character of its own code; UTF-8 that a drive sends stays so.
  return TrimControlAndBlanks(platform::TextFromEightBit(std::string(first, last)));
}

}  // namespace

uint8_t DetectIDESlave(platform::DeviceControl& drive) {
  const platform::ControlAnswer smart = drive.Send(platform::kSmartGetVersion, {}, kSmartVersionSize);
  if (smart.Ok()) return (smart.area[kIdeDeviceMapOffset] & kSlavePositions) != 0 ? 1 : 0;
  const platform::ControlAnswer inquiry = drive.Send(platform::kScsiGetInquiryData, {}, kAnswerSize);
  return inquiry.Ok() ? inquiry.area[kFirstTargetIdOffset] & 1 : 0;
}

int64_t IdentifyDevice(platform::DeviceControl& drive, TIdentifyDeviceData& record) {
  const platform::ControlAnswer geometry = drive.Send(platform::kDiskGetDriveGeometry, ZeroedArea(), kAnswerSize);
  if (!geometry.Ok()) return -1;
  const platform::ControlAnswer length = drive.Send(platform::kDiskGetLengthInfo, ZeroedArea(), kAnswerSize);
  if (!length.Ok()) return length.error;
  const platform::ControlAnswer adapter =
      drive.Send(platform::kStorageQueryProperty, PropertyQuery(kStorageAdapterProperty), kAnswerSize);
  if (!adapter.Ok()) return adapter.error;
  const platform::ControlAnswer device =
      drive.Send(platform::kStorageQueryProperty, PropertyQuery(kStorageDeviceProperty), kAnswerSize);
  if (!device.Ok()) return device.error;

  std::array<std::string, 4> texts;  // vendor, product, revision, serial
  for (size_t i = 0; i < texts.size(); ++i) texts[i] = DescriptorText(device, kTextOffsetFields[i]);
  const auto bytesPerSector = static_cast<int64_t>(LittleEndian(geometry.area, kBytesPerSectorOffset, 4));
  const auto bytes = static_cast<int64_t>(LittleEndian(length.area, kLengthOffset, 8));

  TIdentifyDeviceData found;
  found.LBA = bytesPerSector >= 512 ? bytes / bytesPerSector : 0;
  found.BusType = adapter.area[kAdapterBusTypeOffset];
  if (found.BusType == kBusAta || found.BusType == kBusSata) found.IsIDESlave = DetectIDESlave(drive);
  found.RemovableMedia = device.area[kRemovableMediaOffset] != 0;
  found.SectorSize = std::max<int64_t>(bytesPerSector, 512);
  const auto largestTransfer = static_cast<int64_t>(LittleEndian(adapter.area, kMaximumTransferOffset, 4));
  found.MaximumSectorsTransfer = std::min(largestTransfer / found.SectorSize, kLargestTransferSectors);
  found.Model = texts[0] + " " + texts[1];
  found.FW = texts[2];
  found.SN = DecodeSerialNumber(texts[3]);
  record = found;
  return 0;
}

}  // namespace velkora
