// What START does around the copy job: the confirmation, the locks, the
// partition re-read and the release, with drive services the test records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "copy_fixtures.h"
#include "test_support.h"
#include "workflow/copy_workflow.h"
#include "workflow/endpoint_choice.h"

namespace velkora::testing {
namespace {

constexpr char kSourceLockLine[] =
    "Unable to lock source device. Make sure you do not have open files on this device and try again.";
constexpr char kTargetLockLine[] =
    "Unable to lock target device. Make sure you do not have open files on this device and try again. ";

// Records every call; a reservation of the drive numbered reservedElsewhere
// and a lock of the drive numbered failingDrive fail.
class RecordingDrives final : public DriveServices {
 public:
  bool ReserveDrive(uint32_t deviceNumber, CopyLog&) override {
    calls.push_back("reserve " + std::to_string(deviceNumber));
    return static_cast<int64_t>(deviceNumber) != reservedElsewhere;
  }
  bool LockDiskVolumes(uint32_t deviceNumber, CopyLog&) override {
    calls.push_back("lock " + std::to_string(deviceNumber));
    return static_cast<int64_t>(deviceNumber) != failingDrive;
  }
  std::vector<std::string> ReleaseLockedVolumes(CopyLog&) override {
    calls.push_back("release");
    return {};
  }
  void RereadPartitionTable(platform::FileHandle&) override { calls.push_back("reread"); }
  bool IsDrivePresent(const TDeviceTable&) override { return true; }

  std::vector<std::string> calls;
  int64_t reservedElsewhere = -1;
  int64_t failingDrive = -1;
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

// A pair chosen as the command line chooses it. Entries marked as drives
// keep their files as device paths, so the same files serve both kinds.
struct Pair {
  Pair(bool sourceIsDrive, bool targetIsDrive) {
    EXPECT_TRUE(WritePatternFile(dir.File("source.img"), 4096));
    EXPECT_FALSE(ChooseSourceImage(dir.File("source.img"), state));
    ChooseTargetImage(dir.File("target.img"), state);
    if (sourceIsDrive) MakeDrive(state.SourceTable.At(state.SelectedSource), 1);
    if (targetIsDrive) {
      WriteFileBytes(dir.File("target.img"), std::vector<uint8_t>(4096));
      MakeDrive(state.TargetTable.At(state.SelectedTarget), 2);
    }
    EndpointsOpening opening = OpenCopyEndpoints(state, run.log);
    EXPECT_TRUE(opening.Opened()) << opening.failure;
    endpoints = std::move(opening.endpoints);
    run.view.TakeLines();
  }

  static void MakeDrive(TDeviceTable& entry, uint32_t number) {
    entry = DriveEntry(entry.FilePath, 8, 512);
    entry.DeviceNumber = number;
  }

  StartOutcome Start() { return StartCopy(endpoints, state, run.context, frontEnd, drives).outcome; }

  TempDir dir;
  EndpointState state;
  JobRun run;
  OpenEndpoints endpoints;
  RecordingDrives drives;
  AnsweringFrontEnd frontEnd;
};

TEST(StartCopy, ImageToImageLocksNothingAndCopiesWithoutAsking) {
  Pair pair(false, false);
  EXPECT_EQ(pair.Start(), StartOutcome::Completed);
  EXPECT_TRUE(pair.frontEnd.asked.empty());
  EXPECT_EQ(pair.drives.calls, (std::vector<std::string>{"release"}));
  const auto lines = pair.run.view.lines;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Locking device... ");
  EXPECT_EQ(lines[1], "Copying... ");
  EXPECT_EQ(lines.back(), "Task complete.");
  EXPECT_EQ(pair.frontEnd.runningChanges, (std::vector<bool>{true, false}));
}

TEST(StartCopy, DriveTargetIsConfirmedLockedReReadAndReleased) {
  Pair pair(true, true);
  EXPECT_EQ(pair.Start(), StartOutcome::Completed);
  ASSERT_EQ(pair.frontEnd.asked.size(), 1u);
  EXPECT_EQ(pair.frontEnd.asked[0], pair.endpoints.targetText);
  EXPECT_EQ(pair.drives.calls,
            (std::vector<std::string>{"reserve 1", "reserve 2", "lock 1", "lock 2", "reread", "release"}));
  EXPECT_EQ(ReadFileBytes(pair.dir.File("target.img")), ReadFileBytes(pair.dir.File("source.img")));
}

TEST(StartCopy, DeclinedConfirmationLogsAndTouchesNothing) {
  Pair pair(false, true);
  pair.frontEnd.answer = false;
  EXPECT_EQ(pair.Start(), StartOutcome::NotConfirmed);
  EXPECT_TRUE(pair.run.view.lines.empty());
  EXPECT_TRUE(pair.drives.calls.empty());
  EXPECT_TRUE(pair.frontEnd.runningChanges.empty());
}

// A drive reserved by another copier fails before either drive is locked
// (unmounted): the run that loses changes nothing.
TEST(StartCopy, LockFailuresLogTheirLineCopyNothingAndReleaseWhatWasLocked) {
  struct Case {
    int64_t reservedElsewhere;
    int64_t failingDrive;
    std::vector<std::string> lines;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {1, -1, {"Locking device... ", kSourceLockLine}, {"reserve 1", "reread", "release"}},
      {2, -1, {"Locking device... ", kTargetLockLine}, {"reserve 1", "reserve 2", "reread", "release"}},
      {-1, 1, {"Locking device... ", kSourceLockLine}, {"reserve 1", "reserve 2", "lock 1", "reread", "release"}},
      {-1,
       2,
       {"Locking device... ", kTargetLockLine},
       {"reserve 1", "reserve 2", "lock 1", "lock 2", "reread", "release"}},
  };
  for (const Case& c : cases) {
    Pair pair(true, true);
    pair.drives.reservedElsewhere = c.reservedElsewhere;
    pair.drives.failingDrive = c.failingDrive;
    const std::string which = std::to_string(c.reservedElsewhere) + "/" + std::to_string(c.failingDrive);
    EXPECT_EQ(pair.Start(), StartOutcome::LockFailed);
    EXPECT_EQ(pair.run.view.lines, c.lines) << which;
    EXPECT_EQ(pair.drives.calls, c.calls) << which;
    EXPECT_EQ(ReadFileBytes(pair.dir.File("target.img")), std::vector<uint8_t>(4096)) << which;
  }
}

TEST(OpenCopyEndpoints, RefusesATargetThatIsTheSourceUnderAnotherName) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 4096));
  EndpointState state;
  ASSERT_FALSE(ChooseSourceImage(dir.File("source.img"), state));
  ChooseTargetImage(dir.File("ignored.img"), state);
  // A drive entry naming the source file through a link.
  std::filesystem::create_symlink(dir.File("source.img"), dir.File("alias"));
  state.TargetTable.At(state.SelectedTarget) = DriveEntry(dir.File("alias"), 8, 512);
  JobRun run;
  const EndpointsOpening opening = OpenCopyEndpoints(state, run.log);
  EXPECT_EQ(opening.failure, "Error opening Target: the target is the source");
  EXPECT_FALSE(opening.endpoints.target);
}

TEST(OpenCopyEndpoints, CopiesTheFileThatWasChosenEvenWhenAnotherTakesItsName) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 8192, 1));
  EndpointState state;
  ASSERT_FALSE(ChooseSourceImage(dir.File("source.img"), state));
  ChooseTargetImage(dir.File("target.img"), state);
  const std::vector<uint8_t> chosen = ReadFileBytes(dir.File("source.img"));
  ASSERT_TRUE(WritePatternFile(dir.File("other.img"), 16384, 2));
  std::filesystem::rename(dir.File("other.img"), dir.File("source.img"));

  JobRun run;
  EndpointsOpening opening = OpenCopyEndpoints(state, run.log);
  ASSERT_TRUE(opening.Opened()) << opening.failure;
  AnsweringFrontEnd frontEnd;
  ImageFilesOnly drives;
  EXPECT_EQ(StartCopy(opening.endpoints, state, run.context, frontEnd, drives).outcome, StartOutcome::Completed);
  EXPECT_EQ(ReadFileBytes(dir.File("target.img")), chosen);
  EXPECT_FALSE(ChangedSourceLength(opening.endpoints));
}

TEST(NameTargetImage, RefusesANewNameInTheDeviceFolderAsNoSuchDrive) {
  EndpointState state;
  const std::string typo = "/dev/velkora-test-sdx" + std::to_string(::getpid());
  const TargetNaming naming = NameTargetImage(typo, state);
  EXPECT_EQ(naming.refusal, typo + ": no such drive");
  EXPECT_FALSE(std::filesystem::exists(typo));
}

}  // namespace
}  // namespace velkora::testing
