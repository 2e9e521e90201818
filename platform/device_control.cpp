#include "platform/device_control.h"

namespace velkora::platform {
namespace {

uint32_t ReadLe32(const std::vector<uint8_t>& area, size_t offset) {
  return static_cast<uint32_t>(area[offset]) | static_cast<uint32_t>(area[offset + 1]) << 8 |
         static_cast<uint32_t>(area[offset + 2]) << 16 | static_cast<uint32_t>(area[offset + 3]) << 24;
}

constexpr size_t kStorageDeviceNumberSize = 12;

}  // namespace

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

}  // namespace velkora::platform
