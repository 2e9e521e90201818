#pragma once
// What the session tests put around a copy session: drive services that list
// the test's own files as drives and record every call, and a session whose
// view, log and clock the test holds.
#include <memory>
#include <string>
#include <vector>

#include "copy_fixtures.h"
#include "devices/drive_services.h"
#include "workflow/copy_session.h"

namespace velkora::testing {

// Lists the files given as drives (numbered by their place from 1, an empty
// name leaving its number out; 512-byte sectors) before the FILE row, and
// records what START asks of them. A reservation of the
// drive numbered reservedElsewhere and a lock of failingDrive fail; the drive
// numbered emptyDrive has no sectors.
class RecordingDrives final : public DriveServices {
 public:
  explicit RecordingDrives(std::vector<std::string> drives = {}) : drives_(std::move(drives)) {}

  Enumeration ListSourceDrives(EndpointState& state) override;
  Enumeration ListTargetDrives(EndpointState& state) override;
  DriveOverview DescribeContents(const TDeviceTable&) override { return {}; }
  Status ReserveDrive(uint32_t deviceNumber, CopyLog&) override;
  Status LockDiskVolumes(uint32_t deviceNumber, CopyLog&) override;
  std::vector<std::string> ReleaseLockedVolumes(CopyLog&) override;
  Status RereadPartitionTable(platform::FileHandle&) override {
    calls.push_back("reread");
    return {};
  }
  bool IsDrivePresent(const TDeviceTable&) override { return true; }

  std::vector<std::string> calls;
  int64_t reservedElsewhere = -1;
  int64_t failingDrive = -1;
  int64_t emptyDrive = -1;
  std::vector<std::string> notMountedAgain;

 private:
  Enumeration List(TDeviceTableArray& table, int64_t& count, const std::string& leftOut);
  std::vector<std::string> drives_;
};

// Forwards to drive services the test keeps, so that it can look at them
// after the session is gone.
class BorrowedDrives final : public DriveServices {
 public:
  explicit BorrowedDrives(DriveServices& inner) : inner_(inner) {}
  Enumeration ListSourceDrives(EndpointState& state) override { return inner_.ListSourceDrives(state); }
  Enumeration ListTargetDrives(EndpointState& state) override { return inner_.ListTargetDrives(state); }
  Result<std::unique_ptr<platform::FileHandle>> OpenDrive(const TDeviceTable& drive, platform::Access access) override {
    return inner_.OpenDrive(drive, access);
  }
  DriveOverview DescribeContents(const TDeviceTable& drive) override { return inner_.DescribeContents(drive); }
  Status ReserveDrive(uint32_t number, CopyLog& log) override { return inner_.ReserveDrive(number, log); }
  Status LockDiskVolumes(uint32_t number, CopyLog& log) override { return inner_.LockDiskVolumes(number, log); }
  void MarkOverwritten(uint32_t number) override { inner_.MarkOverwritten(number); }
  std::vector<std::string> ReleaseLockedVolumes(CopyLog& log) override { return inner_.ReleaseLockedVolumes(log); }
  Status RereadPartitionTable(platform::FileHandle& target) override { return inner_.RereadPartitionTable(target); }
  bool IsDrivePresent(const TDeviceTable& entry) override { return inner_.IsDrivePresent(entry); }

 private:
  DriveServices& inner_;
};

class AnsweringFrontEnd final : public CopyFrontEnd {
 public:
  bool ConfirmOverwrite(const std::string& targetText) override {
    asked.push_back(targetText);
    return answer;
  }
  void CopyRunning(bool running) override { runningChanges.push_back(running); }

  bool answer = true;
  std::vector<std::string> asked;
  std::vector<bool> runningChanges;
};

// A session on the test's drive services, with a view that records and a
// clock that stands still.
struct SessionRun {
  explicit SessionRun(DriveServices& drives);
  // Opens the chosen pair (failing the test when it cannot be) and forgets
  // the lines of the log head.
  void Open();
  StartResult Start(const StartOptions& options = {}) { return session.Start(view, log, frontEnd, options); }

  RecordingView view;
  CopyLog log{view};
  AnsweringFrontEnd frontEnd;
  CopySession session;
};

}  // namespace velkora::testing
