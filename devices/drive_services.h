#pragma once
// What START needs of the drives involved in a copy. The workflow calls only
// this interface, so the windows and the command run the same sequence on
// any implementation: the real drives, image files alone, or a test's own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/copy_log.h"
#include "common/drive_overview.h"
#include "common/endpoint_table.h"
#include "common/result.h"
#include "platform/file_io.h"

namespace velkora {

inline constexpr uint32_t kDiskDeviceType = 7;  // FILE_DEVICE_DISK

// Which drive a volume lives on.
struct TVolumeDeviceNumber {
  bool Found = false;
  uint32_t DeviceType = 0;
  uint32_t DeviceNumber = 0;     // the drive number of the disk that holds the volume
  uint32_t PartitionNumber = 0;  // 0 for a whole disk
};

class DriveServices {
 public:
  virtual ~DriveServices() = default;
  // Fills the source table with the drives found, at most fifteen, then the
  // FILE entry, and sets the source count. A drive that answered its first
  // question and failed another is a fatal error in the result.
  virtual Enumeration ListSourceDrives(EndpointState& state) = 0;
  // The same for the target table, leaving out every drive on the medium of
  // the chosen source.
  virtual Enumeration ListTargetDrives(EndpointState& state) = 0;
  // Opens the drive of this entry for the copy, for reading (a source) or
  // for reading and writing (a target), as any drive handle: direct
  // transfers in whole sectors. This opens its node; services of a program
  // without rights to the drive have it opened by a helper. The failure's
  // text names the drive and says why.
  virtual Result<std::unique_ptr<platform::FileHandle>> OpenDrive(const TDeviceTable& drive, platform::Access access);
  // What the drive holds now, for the last look before it is overwritten.
  virtual DriveOverview DescribeContents(const TDeviceTable& drive) = 0;
  // Reserves the drive with this number, and every drive on its medium, for
  // this copy before anything of it is touched, so that a second copier of
  // the same drive fails before it changes anything. False when another holds
  // it. Held until ReleaseLockedVolumes; reserving a drive twice is one
  // reservation. A failure says which drive and why.
  virtual Status ReserveDrive(uint32_t deviceNumber, CopyLog& log) = 0;
  // Locks every volume of the drive with this number, and of every drive on
  // its medium, for the copy (reserving it first when that has not been
  // done); false when one could not be locked (what stays locked is released
  // by the next call of ReleaseLockedVolumes).
  virtual Status LockDiskVolumes(uint32_t deviceNumber, CopyLog& log) = 0;
  // The copy wrote to the locked drive with this number, or began to (a
  // write that failed may still have changed sectors): the file systems it
  // held describe contents that are gone, so the release mounts none of them
  // again and leaves the drive to the system (a desktop's automounter mounts
  // what it holds now, as for a drive just plugged in).
  virtual void MarkOverwritten(uint32_t deviceNumber) { (void)deviceNumber; }
  // Releases every volume locked and every drive reserved so far. File
  // systems are mounted again drive by drive in the order the drives were
  // locked, except those of a drive marked overwritten. Returns a text for
  // each that could not be mounted again: the device, the mount point and
  // the reason.
  virtual std::vector<std::string> ReleaseLockedVolumes(CopyLog& log) = 0;
  // Asks the system to read the target drive's partition table again, once
  // this program no longer holds the drive exclusively (the system refuses
  // while anyone else does). A failure names the drive and says what the
  // user can do; a drive whose partitions the system does not scan (a loop
  // device without partition scanning) is no failure.
  virtual Status RereadPartitionTable(platform::FileHandle& target) = 0;
  // Whether the drive of this entry is still attached; a read that failed on
  // a drive that has gone ends the copy instead of counting as bad sectors.
  virtual bool IsDrivePresent(const TDeviceTable& entry) = 0;
};

// For copies between image files: no drive listed, nothing to lock,
// nothing to re-read. Stand-ins that list drives of their own build on it.
class ImageFilesOnly : public DriveServices {
 public:
  Enumeration ListSourceDrives(EndpointState& state) override {
    return FileRowOnly(state.SourceTable, state.SourceCount);
  }
  Enumeration ListTargetDrives(EndpointState& state) override {
    return FileRowOnly(state.TargetTable, state.TargetCount);
  }
  DriveOverview DescribeContents(const TDeviceTable&) override { return {}; }
  Status ReserveDrive(uint32_t, CopyLog&) override { return {}; }
  Status LockDiskVolumes(uint32_t, CopyLog&) override { return {}; }
  std::vector<std::string> ReleaseLockedVolumes(CopyLog&) override { return {}; }
  Status RereadPartitionTable(platform::FileHandle&) override { return {}; }
  bool IsDrivePresent(const TDeviceTable&) override { return true; }

 protected:
  static Enumeration FileRowOnly(TDeviceTableArray& table, int64_t& count) {
    table.At(1) = FileEntry();
    count = 1;
    return {};
  }
};

// Whether two open endpoints are the same file or the same medium, whatever
// names they were opened by: a disk and its partitions, loop devices over one
// file and that file are each one endpoint.
bool AreSameEndpoint(const platform::EndpointIdentity& a, const platform::EndpointIdentity& b);

// Whether the path names a drive on the medium of the chosen source: the
// source drive under any name, a partition of it, another loop device over
// the same file or one over the source image file.
bool IsOnSourceMedium(const std::string& path, const EndpointState& state);

// The drive services of the running system: SystemDrives on Linux,
// PhysicalDrives over the system's device namespace on Windows.
std::unique_ptr<DriveServices> MakeSystemDriveServices();

// The drive services for this process, whatever its rights: the system's own
// for root (and on Windows); on Linux without root, the privileged helper's,
// which pkexec starts only when the process may ask for the rights (it has a
// terminal or a desktop to ask on).
std::unique_ptr<DriveServices> MakeDriveServicesForThisProcess(bool mayAskForRights);

}  // namespace velkora
