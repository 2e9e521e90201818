// The drive services of the running Windows system, and how it tells that two
// endpoints are one medium.
#include "devices/drive_services.h"
#include "devices/physical_drives.h"
#include "platform/device_control.h"

namespace velkora {
namespace {

constexpr uint64_t kDiskBits = 0xFFFFFFFFFFFF;  // the device type and number, without the partition

bool IsKnown(const platform::EndpointIdentity& identity) { return identity.device != 0 || identity.inode != 0; }

}  // namespace

std::unique_ptr<DriveServices> MakeSystemDriveServices() {
  return std::make_unique<PhysicalDrives>(platform::SystemDeviceNamespace());
}

// The elevation is asked for by the program's manifest, not step by step.
std::unique_ptr<DriveServices> MakeDriveServicesForThisProcess(bool) { return MakeSystemDriveServices(); }

// A partition (a volume) is part of its disk; a file is itself. An endpoint
// the system would not number is never taken for another: opening it twice
// for a copy fails anyway, since the target is opened without sharing.
bool AreSameEndpoint(const platform::EndpointIdentity& a, const platform::EndpointIdentity& b) {
  if (!IsKnown(a) || !IsKnown(b) || a.isBlockDevice != b.isBlockDevice) return false;
  if (a.isBlockDevice) return (a.device & kDiskBits) == (b.device & kDiskBits);
  return a == b;
}

bool IsOnSourceMedium(const std::string& path, const EndpointState& state) {
  const std::optional<platform::EndpointIdentity> target = platform::IdentityOfPath(path);
  if (!target) return false;
  const TDeviceTable& source = state.Source();
  if (source.IsFile) return state.sourceFileIdentity && AreSameEndpoint(*target, *state.sourceFileIdentity);
  const std::optional<platform::EndpointIdentity> drive = platform::IdentityOfPath(source.DevicePath);
  return drive && AreSameEndpoint(*target, *drive);
}

}  // namespace velkora
