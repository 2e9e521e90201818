#pragma once
// The drive services of a program that may not open drives itself. Lists and
// presence come from the kernel's device tree, as for anyone. Every step that
// needs root (reserving, locking, opening, re-reading the partition table,
// releasing) is asked of velkora-helper: one helper for each drive, started
// when the drive is first needed and ended with these services. A drive
// opened by a helper reaches this program as an open descriptor; the copy
// itself runs here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/drive_catalog.h"
#include "devices/drive_log.h"
#include "devices/drive_services.h"
#include "devices/helper_protocol.h"
#include "platform/message_socket.h"

namespace velkora {

// A helper just started for one drive: this program's end of its socket and
// its process, when this program started it (-1 when another did).
struct StartedHelper {
  platform::MessageSocket socket;
  int pid = -1;
  // What the program that starts it (pkexec) says on its standard error, to
  // tell why the helper did not start; closed when nobody listens.
  platform::OwnedDescriptor said = {};
};
// Starts a helper for the drive of that path, or says why it cannot.
using HelperStarter = std::function<Result<StartedHelper>(const std::string& devicePath)>;

// velkora-helper as installed beside this program, started through the
// system's privilege service: "pkexec HELPER DRIVE-PATH".
HelperStarter PkexecHelperStarter();
// Where that helper is looked for.
std::string HelperProgramPath();
// No helper: every drive is refused with "drives need root or the helper".
HelperStarter NoHelperStarter();

class HelperDrives final : public DriveServices {
 public:
  HelperDrives(DriveCatalog& catalog, HelperStarter starter);
  // Releases what is still held and ends every helper, waiting for them.
  ~HelperDrives() override;

  Enumeration ListSourceDrives(EndpointState& state) override;
  Enumeration ListTargetDrives(EndpointState& state) override;
  Result<std::unique_ptr<platform::FileHandle>> OpenDrive(const TDeviceTable& drive, platform::Access access) override;
  DriveOverview DescribeContents(const TDeviceTable& drive) override;
  Status ReserveDrive(uint32_t deviceNumber, CopyLog& log) override;
  Status LockDiskVolumes(uint32_t deviceNumber, CopyLog& log) override;
  void MarkOverwritten(uint32_t deviceNumber) override;
  std::vector<std::string> ReleaseLockedVolumes(CopyLog& log) override;
  Status RereadPartitionTable(platform::FileHandle& target) override;
  bool IsDrivePresent(const TDeviceTable& entry) override;

 private:
  class Helper;
  Result<Helper*> HelperFor(uint32_t deviceNumber);
  Status Hold(uint32_t deviceNumber, HelperRequestKind kind, CopyLog& log);

  DriveCatalog& catalog_;
  HelperStarter starter_;
  std::vector<std::unique_ptr<Helper>> helpers_;
  std::vector<Helper*> holding_;  // in the order their drives were reserved
};

}  // namespace velkora
