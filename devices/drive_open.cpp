#include "common/copy_log.h"
#include "devices/drive_services.h"

namespace velkora {

// On either system, where nothing stands between the program and its drives.
Result<std::unique_ptr<platform::FileHandle>> DriveServices::OpenDrive(const TDeviceTable& drive,
                                                                       platform::Access access) {
  platform::OpenResult opened = platform::OpenFile(drive.DevicePath, access, platform::Creation::OpenExisting);
  if (!opened.handle) return Failure{opened.error, drive.DevicePath + ": " + SystemMessageText(opened.error)};
  return std::move(opened.handle);
}

}  // namespace velkora
