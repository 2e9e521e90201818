/*
 * Turns a list of file paths into the drive rows a copy session chooses from, and writes the
 * session's reserve, lock and release requests into calls in the order they come. Both listings
 * share List; the target listing takes the source's path from the same state to leave that drive
 * out. SessionRun hands the session a forwarder, so the test keeps the services themselves.
 */
#include "session_fixtures.h"

#include <gtest/gtest.h>

namespace velkora::testing {

Enumeration RecordingDrives::List(TDeviceTableArray& table, int64_t& count, const std::string& leftOut) {
  count = 0;
  for (size_t i = 0; i < drives_.size(); ++i) {
    // A skipped drive still uses up its number: for {"", "b"} row 1 holds drive 2.
    if (drives_[i].empty() || drives_[i] == leftOut) continue;
    TDeviceTable& entry = table.At(++count);
    const bool empty = static_cast<int64_t>(i + 1) == emptyDrive;
    entry = DriveEntry(drives_[i], empty ? 0 : 8, 512);
    entry.DeviceNumber = static_cast<uint32_t>(i + 1);
  }
  // count includes the FILE row, the returned number does not: two drives give 3 and 2.
  table.At(++count) = FileEntry();
  return {count - 1};
}

Enumeration RecordingDrives::ListSourceDrives(EndpointState& state) {
  return List(state.SourceTable, state.SourceCount, {});
}

Enumeration RecordingDrives::ListTargetDrives(EndpointState& state) {
  return List(state.TargetTable, state.TargetCount, state.Source().DevicePath);
}

Status RecordingDrives::ReserveDrive(uint32_t deviceNumber, CopyLog&) {
  calls.push_back("reserve " + std::to_string(deviceNumber));
  if (static_cast<int64_t>(deviceNumber) == reservedElsewhere) return Failure{EBUSY, "reserved elsewhere"};
  return {};
}

Status RecordingDrives::LockDiskVolumes(uint32_t deviceNumber, CopyLog&) {
  calls.push_back("lock " + std::to_string(deviceNumber));
  if (static_cast<int64_t>(deviceNumber) == failingDrive) return Failure{EBUSY, "busy"};
  return {};
}

std::vector<std::string> RecordingDrives::ReleaseLockedVolumes(CopyLog&) {
  calls.push_back("release");
  return notMountedAgain;
}

SessionRun::SessionRun(DriveServices& drives)
    : session(std::make_unique<BorrowedDrives>(drives), std::make_unique<ManualClock>()) {}

void SessionRun::Open() {
  const Status opened = session.Open(log);
  EXPECT_TRUE(opened) << (opened ? "" : opened.Error().text);
  view.TakeLines();
}

}  // namespace velkora::testing
