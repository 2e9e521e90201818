// Copies by a program that runs as nobody, with the helpers started as root
// for its drives: loop devices with partitions and mounted file systems.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "drive_fixtures.h"
#include "helper_fixtures.h"
#include "nobody_child.h"
#include "platform/mounts.h"
#include "session_fixtures.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

using std::chrono::seconds;

constexpr uint64_t kDriveBytes = 48 << 20;
constexpr uint64_t kPartitionBytes = 32 << 20;
const std::vector<std::string> kFiles = {"alpha.txt", "beta.txt"};

std::optional<platform::MountEntry> MountAt(const std::string& point) {
  for (const platform::MountEntry& mount : platform::ReadMountTable())
    if (mount.mountPoint == point) return mount;
  return std::nullopt;
}

std::string OptionsAt(const std::string& point) {
  const std::optional<platform::MountEntry> mount = MountAt(point);
  return mount ? mount->mountOptions : "(not mounted)";
}

// One START as the command runs it, by a program that runs as nobody and
// reaches the drives only through the helpers given. Its verdict: empty when
// the copy completed and every file system came back.
std::string CopyAsNobody(const std::string& source, const std::string& target, std::vector<HelperProcess*> helpers,
                         const std::string& targetLabel = {}) {
  std::map<std::string, HelperProcess*> byPath;
  for (HelperProcess* helper : helpers) byPath[helper->DevicePath()] = helper;
  std::string why;
  std::optional<NobodyChild> child = NobodyChild::Start(
      [&]() -> std::string {
        DriveCatalog catalog;
        HelperDrives drives(catalog, PreStarted(byPath));
        SessionRun run(drives);
        if (Status chosen = run.session.ChooseByPath(source, target); !chosen) return chosen.Error().text;
        if (Status opened = run.session.Open(run.log); !opened) return opened.Error().text;
        // The last look before a drive is overwritten, read through the helper.
        if (!targetLabel.empty()) {
          const DriveOverview overview = run.session.TargetContents();
          if (overview.areas.size() != 1 || overview.areas[0].label != targetLabel ||
              overview.areas[0].mountPoints.empty())
            return "the target's contents were not read (error " + std::to_string(overview.error) + ")";
        }
        const StartResult result = run.Start();
        if (result.outcome != StartOutcome::Completed) {
          std::string lines;
          for (const std::string& line : run.view.lines) lines += line + "\n";
          return "the copy did not complete:\n" + lines;
        }
        for (const std::string& failure : result.notMountedAgain) return failure;
        return "";
      },
      &why);
  if (!child) return why;
  // The program alone holds the lines to its helpers, as it would had it started them.
  for (HelperProcess* helper : helpers) helper->LetGo();
  return child->Wait();
}

class HelperCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to start the helper";
    if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
    if (!Nobody()) GTEST_SKIP() << "the system has no user nobody";
    std::string why;
    ASSERT_TRUE(GiveToNobody(userDir.Path(), &why)) << why;
    source = PartitionedDrive::Create(kDriveBytes, kPartitionBytes, "SOURCE", kFiles, &why);
    ASSERT_TRUE(source) << why;
    // Read-only, so that mounting writes nothing and the bytes stay comparable.
    ASSERT_TRUE(source->Mount("ro,nosuid,noexec", &why)) << why;
    sourceOptions = OptionsAt(source->MountPoint());
    original = ReadFileBytes(source->Image());
  }
  // A drive of the same size holding a file system of its own, mounted.
  std::optional<PartitionedDrive> MountedTarget(const std::string& label) {
    std::string why;
    std::optional<PartitionedDrive> drive = PartitionedDrive::Create(kDriveBytes, kPartitionBytes, label, {}, &why);
    EXPECT_TRUE(drive) << why;
    if (drive) {
      EXPECT_TRUE(drive->Mount("ro", &why)) << why;
    }
    return drive;
  }
  std::optional<HelperProcess> Helper(const std::string& devicePath) {
    std::string why;
    std::optional<HelperProcess> helper = HelperProcess::Start(devicePath, &why);
    EXPECT_TRUE(helper) << why;
    return helper;
  }
  // The helper ended in order once the program let go of it.
  static void ExpectEnded(HelperProcess& helper) { EXPECT_EQ(helper.WaitFor(seconds(30)), std::optional<int>(0)); }

  TempDir userDir{"velkora-user"};  // the unprivileged program's own folder
  std::optional<PartitionedDrive> source;
  std::string sourceOptions;
  std::vector<uint8_t> original;
};

// The source's file system comes back; an overwritten target's does not, for
// it described what the copy replaced.
TEST_F(HelperCopies, DriveToImageToDriveAndDriveToDriveAreByteIdenticalAndOnlyTheSourceComesBack) {
  const std::string image = userDir.File("drive.img");
  std::optional<HelperProcess> sourceHelper = Helper(source->Path());
  ASSERT_TRUE(sourceHelper);
  EXPECT_EQ(CopyAsNobody(source->Path(), image, {&*sourceHelper}), "");
  ExpectEnded(*sourceHelper);
  EXPECT_EQ(ReadFileBytes(image), original);
  EXPECT_EQ(OptionsAt(source->MountPoint()), sourceOptions);

  std::optional<PartitionedDrive> fromImage = MountedTarget("FROMIMAGE");
  ASSERT_TRUE(fromImage);
  std::optional<HelperProcess> targetHelper = Helper(fromImage->Path());
  ASSERT_TRUE(targetHelper);
  EXPECT_EQ(CopyAsNobody(image, fromImage->Path(), {&*targetHelper}, "FROMIMAGE"), "");
  ExpectEnded(*targetHelper);
  EXPECT_EQ(ReadFileBytes(fromImage->Image()), original);
  // Not mounted again; mounted by hand, the partition holds the source's files.
  EXPECT_EQ(OptionsAt(fromImage->MountPoint()), "(not mounted)");
  ASSERT_TRUE(fromImage->Mount("ro"));
  EXPECT_EQ(FilesIn(fromImage->MountPoint()), FilesIn(source->MountPoint()));

  std::optional<PartitionedDrive> fromDrive = MountedTarget("FROMDRIVE");
  ASSERT_TRUE(fromDrive);
  std::optional<HelperProcess> readHelper = Helper(source->Path());
  std::optional<HelperProcess> writeHelper = Helper(fromDrive->Path());
  ASSERT_TRUE(readHelper && writeHelper);
  EXPECT_EQ(CopyAsNobody(source->Path(), fromDrive->Path(), {&*readHelper, &*writeHelper}), "");
  ExpectEnded(*readHelper);
  ExpectEnded(*writeHelper);
  EXPECT_EQ(ReadFileBytes(fromDrive->Image()), original);
  EXPECT_EQ(OptionsAt(source->MountPoint()), sourceOptions);
  EXPECT_EQ(OptionsAt(fromDrive->MountPoint()), "(not mounted)");
}

// The helper holds the claim on the drive: it lets go of it before it asks the
// kernel to re-read the partition table, which then shows the table the copy
// wrote, not the one the drive had.
TEST_F(HelperCopies, TheKernelReadsThePartitionTableTheCopyWroteOntoTheTarget) {
  std::string why;
  const std::string image = userDir.File("table.img");
  ASSERT_TRUE(WritePartitionTable(image, 16 << 20, 4096, &why)) << why;
  ASSERT_TRUE(GiveToNobody(image, &why)) << why;
  TempDir dir;
  ASSERT_TRUE(WritePartitionTable(dir.File("target.img"), 16 << 20, 2048, &why)) << why;
  std::optional<LoopDevice> target = LoopDevice::Attach(dir.File("target.img"), {.scanPartitions = true}, &why);
  ASSERT_TRUE(target) << why;
  // A kernel that reads no DOS tables shows partitions only when told.
  if (!FirstPartitionStart(target->Path())) ASSERT_TRUE(AddPartitions(target->Path(), &why)) << why;
  ASSERT_EQ(FirstPartitionStart(target->Path()), 2048u);
  std::optional<HelperProcess> helper = Helper(target->Path());
  ASSERT_TRUE(helper);
  EXPECT_EQ(CopyAsNobody(image, target->Path(), {&*helper}), "");
  ExpectEnded(*helper);
  EXPECT_EQ(ReadFileBytes(dir.File("target.img")), ReadFileBytes(image));
  EXPECT_NE(FirstPartitionStart(target->Path()), 2048u) << "the kernel still shows the partition the copy replaced";
  if (FirstPartitionStart(target->Path())) RunCommand({"partx", "-d", target->Path()});
}

TEST_F(HelperCopies, AProgramKilledMidCopyLeavesNothingUnmountedOnceTheHelperNotices) {
  std::optional<HelperProcess> helper = Helper(source->Path());
  ASSERT_TRUE(helper);
  int copying[2];
  ASSERT_EQ(::pipe(copying), 0);
  std::string why;
  std::optional<NobodyChild> child = NobodyChild::Start(
      [&]() -> std::string {
        DriveCatalog catalog;
        HelperDrives drives(catalog, PreStarted({{source->Path(), &*helper}}));
        SessionRun run(drives);
        if (Status chosen = run.session.ChooseByPath(source->Path(), userDir.File("cut.img")); !chosen)
          return chosen.Error().text;
        if (Status opened = run.session.Open(run.log); !opened) return opened.Error().text;
        // The first block is read with the drive locked: say so, then wait to be killed.
        run.view.onPump = [&](int) {
          (void)!::write(copying[1], "c", 1);
          ::pause();
        };
        (void)run.Start();
        return "the copy was not interrupted";
      },
      &why);
  ASSERT_TRUE(child) << why;
  helper->LetGo();
  ::close(copying[1]);
  pollfd started{copying[0], POLLIN, 0};
  ASSERT_EQ(::poll(&started, 1, 60'000), 1) << child->Wait();
  ::close(copying[0]);
  EXPECT_FALSE(MountAt(source->MountPoint())) << "the source is locked while it is copied";
  child->Kill();
  EXPECT_EQ(helper->WaitFor(seconds(30)), std::optional<int>(0));
  EXPECT_EQ(OptionsAt(source->MountPoint()), sourceOptions);
}

}  // namespace
}  // namespace velkora::testing
