#include "devices/drive_services.h"

#include "devices/drive_medium.h"

namespace velkora {

Result<std::unique_ptr<platform::FileHandle>> DriveServices::OpenDrive(const TDeviceTable& drive,
                                                                       platform::Access access) {
  platform::OpenResult opened = platform::OpenFile(drive.DevicePath, access, platform::Creation::OpenExisting);
  if (!opened.handle) return Failure{opened.error, drive.DevicePath + ": " + SystemMessageText(opened.error)};
  return std::move(opened.handle);
}

bool AreSameEndpoint(const platform::EndpointIdentity& a, const platform::EndpointIdentity& b) {
  // A partition is part of its disk, and a loop device is its file: copying
  // one onto the other destroys the source too.
  const platform::Sysfs sysfs;
  return MediumOf(sysfs, a).Shares(MediumOf(sysfs, b));
}

}  // namespace velkora
