#pragma once
// What START needs of the drives involved in a copy. The workflow calls only
// this interface, so the windows and the command run the same sequence on
// any implementation: the real drives, image files alone, or a test's own.
#include <cstdint>

#include "common/copy_log.h"
#include "common/endpoint_table.h"
#include "platform/file_io.h"

namespace velkora {

class DriveServices {
 public:
  virtual ~DriveServices() = default;
  // Locks every volume of the drive with this number for the copy; false when
  // one could not be locked (what stays locked is released by the next call
  // of ReleaseLockedVolumes).
  virtual bool LockDiskVolumes(uint32_t deviceNumber, CopyLog& log) = 0;
  // Releases every volume locked so far.
  virtual void ReleaseLockedVolumes(CopyLog& log) = 0;
  // Asks the system to read the target drive's partition table again. The
  // result is not examined.
  virtual void RereadPartitionTable(platform::FileHandle& target) = 0;
  // Whether the drive of this entry is still attached; a read that failed on
  // a drive that has gone ends the copy instead of counting as bad sectors.
  virtual bool IsDrivePresent(const TDeviceTable& entry) = 0;
};

// For copies between image files: nothing to lock, nothing to re-read.
class ImageFilesOnly final : public DriveServices {
 public:
  bool LockDiskVolumes(uint32_t, CopyLog&) override { return true; }
  void ReleaseLockedVolumes(CopyLog&) override {}
  void RereadPartitionTable(platform::FileHandle&) override {}
  bool IsDrivePresent(const TDeviceTable&) override { return true; }
};

// Whether two open endpoints are the same file or the same device, whatever
// names they were opened by.
bool AreSameEndpoint(const platform::FileHandle& a, const platform::FileHandle& b);

}  // namespace velkora
