/*
 * Turns the raw bytes of device answers into disk numbers, and packs a device number into 64 bits
 * and back. Both readers check for success and a minimum area size before decoding, because
 * ReadLe32 does no bounds check itself.
 */
#include "platform/device_control.h"

namespace velkora::platform {
namespace {

uint32_t ReadLe32(const std::vector<uint8_t>& area, size_t offset) {
  return static_cast<uint32_t>(area[offset]) | static_cast<uint32_t>(area[offset + 1]) << 8 |
         static_cast<uint32_t>(area[offset + 2]) << 16 | static_cast<uint32_t>(area[offset + 3]) << 24;
}

constexpr size_t kStorageDeviceNumberSize = 12;
// VOLUME_DISK_EXTENTS: a count, padded to 8 bytes, then DISK_EXTENTs of a
// disk number (padded) and two 64-bit numbers each.
constexpr size_t kExtentsHeadSize = 8;
constexpr size_t kDiskExtentSize = 24;

}  // namespace

// Type and partition keep only their low 16 bits, so larger values do not survive the round trip.
// Type 7, disk 1, partition 2 gives 0x0002000700000001.
uint64_t PackDeviceNumber(const StorageDeviceNumber& number) {
  return static_cast<uint64_t>(number.partitionNumber & 0xFFFF) << 48 |
         static_cast<uint64_t>(number.deviceType & 0xFFFF) << 32 | number.deviceNumber;
}

StorageDeviceNumber UnpackDeviceNumber(uint64_t packed) {
  return {static_cast<uint32_t>(packed >> 32 & 0xFFFF), static_cast<uint32_t>(packed & 0xFFFFFFFF),
          static_cast<uint32_t>(packed >> 48)};
}

bool ReadStorageDeviceNumber(const ControlAnswer& answer, StorageDeviceNumber& number) {
  if (!answer.Ok() || answer.area.size() < kStorageDeviceNumberSize) return false;
  number = {ReadLe32(answer.area, 0), ReadLe32(answer.area, 4), ReadLe32(answer.area, 8)};
  return true;
}

std::vector<uint32_t> ReadExtentDisks(const ControlAnswer& answer) {
  std::vector<uint32_t> disks;
  if (!answer.Ok() || answer.area.size() < kExtentsHeadSize) return disks;
  const uint32_t count = ReadLe32(answer.area, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t extent = kExtentsHeadSize + i * kDiskExtentSize;
    // The device's count is not relied on alone: with a count of 2 in a 32-byte area, the first
    // extent ends at 32 and the second is dropped.
    if (extent + kDiskExtentSize > answer.area.size()) break;
    disks.push_back(ReadLe32(answer.area, extent));
  }
  return disks;
}

}  // namespace velkora::platform
