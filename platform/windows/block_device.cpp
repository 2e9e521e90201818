/*
 * Finds the number the storage stack gives the drive behind a device path, and has a drive's
 * partition table read again. Both requests go through SendDeviceControl.
 */
#include "platform/block_device.h"

#include <windows.h>

#include "platform/device_control.h"
#include "platform/windows/wide_text.h"

namespace velkora::platform {
namespace {

constexpr size_t kDeviceNumberSize = 12;  // STORAGE_DEVICE_NUMBER

}  // namespace

std::optional<uint64_t> BlockDeviceNumberOfPath(const std::string& path) {
  // Paths of ordinary files end here, before anything is opened.
  if (!IsDeviceNamespacePath(path)) return std::nullopt;
  // The number needs no rights: a drive answers it to anyone.
  const HANDLE handle = ::CreateFileW(WideFromUtf8(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  StorageDeviceNumber number;
  const bool known =
      ReadStorageDeviceNumber(SendDeviceControl(handle, kStorageGetDeviceNumber, {}, kDeviceNumberSize), number);
  ::CloseHandle(handle);
  if (!known) return std::nullopt;
  return PackDeviceNumber(number);
}

int RereadPartitionTable(FileHandle& drive) {
  // 0 when the system took the request, otherwise its Windows error code.
  return SendDeviceControl(drive.Native(), kDiskUpdateProperties, {}, 0).error;
}

}  // namespace velkora::platform
