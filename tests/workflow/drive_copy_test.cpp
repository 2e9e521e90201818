// START on real drives: loop devices with partitions and mounted file
// systems, the drive services of the running system, and a failing disk.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "devices/drive_enumeration.h"
#include "devices/volume_lock.h"
#include "drive_fixtures.h"
#include "platform/mounts.h"
#include "session_fixtures.h"
#include "test_support.h"
#include "workflow/endpoint_choice.h"

namespace velkora::testing {
namespace {

// Runs the copy session end to end against devices of the running system and judges it by the
// bytes left in the files behind them. A DriveCopy chooses and opens its pair when it is
// constructed, so hooks on its view are set between construction and Start. One fixture supplies a
// partitioned source drive, the other a disk that fails on demand, and both skip where the machine
// lacks what they need. Most tests compare a backing file with the source's bytes, and some also
// check the mount table or the log lines.
constexpr uint64_t kDriveBytes = 48 << 20;
const std::vector<std::string> kFiles = {"alpha.txt", "beta.txt"};

// Reads the mount table afresh on each call, so the answer follows unmounts and remounts made by a
// copy. The mount point must match exactly; nothing mounted there gives an empty optional, so
// callers that dereference it rely on the mount being there.
std::optional<platform::MountEntry> MountAt(const std::string& point) {
  for (const platform::MountEntry& mount : platform::ReadMountTable())
    if (mount.mountPoint == point) return mount;
  return std::nullopt;
}

// One START as the command runs it: drives chosen by path, image files otherwise.
struct DriveCopy {
  DriveCopy(DriveServices& drives, const std::string& source, const std::string& target) : run(drives) {
    const Status chosen = run.session.ChooseByPath(source, target);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a constructor. The
    // error text is read only when the choice failed.
    EXPECT_TRUE(chosen) << (chosen ? "" : chosen.Error().text);
    run.Open();
  }
  StartOutcome Start() { return run.Start().outcome; }
  SessionRun run;
};

class DriveCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    source = PartitionedDrive::Create(kDriveBytes, 32 << 20, "SOURCE", kFiles, &why);
    ASSERT_TRUE(source) << why;
  }
  // Attaches a zero-filled file of the test's folder, so what reaches the drive can be read back
  // from the file of that name. A failed attach yields an empty optional, which callers assert on
  // before dereferencing.
  std::optional<LoopDevice> BlankDrive(const std::string& name, uint64_t bytes) {
    WriteFileBytes(dir.File(name), std::vector<uint8_t>(bytes));
    std::string why;
    std::optional<LoopDevice> loop = LoopDevice::Attach(dir.File(name), {}, &why);
    EXPECT_TRUE(loop) << why;
    return loop;
  }

  // Members are destroyed in reverse order: the folder goes last, after the drive, and the catalog
  // outlives the services built on it.
  TempDir dir;
  std::optional<PartitionedDrive> source;
  DriveCatalog catalog;
  SystemDrives drives{catalog};
};

TEST_F(DriveCopies, DriveToImageToDriveAndDriveToDriveAreByteIdenticalAndTheSourceIsMountedAgain) {
  // Read-only, so that mounting writes nothing and the source stays as it was.
  ASSERT_TRUE(source->Mount("ro,nosuid,noexec"));
  // Taken before the first copy, to compare with the options after the source has been unmounted
  // and mounted again.
  const std::string options = MountAt(source->MountPoint())->mountOptions;
  const std::vector<uint8_t> original = ReadFileBytes(source->Image());

  DriveCopy toImage(drives, source->Path(), dir.File("drive.img"));
  // Checked while the copy runs: the source's file system must be gone from the mount table until
  // the copy ends.
  toImage.run.view.onPump = [&](int) { EXPECT_FALSE(MountAt(source->MountPoint())); };
  ASSERT_EQ(toImage.Start(), StartOutcome::Completed);
  EXPECT_EQ(ReadFileBytes(dir.File("drive.img")), original);
  ASSERT_TRUE(MountAt(source->MountPoint()));
  EXPECT_EQ(MountAt(source->MountPoint())->mountOptions, options);

  std::optional<LoopDevice> fromImage = BlankDrive("target1.img", kDriveBytes);
  std::optional<LoopDevice> fromDrive = BlankDrive("target2.img", kDriveBytes);
  ASSERT_TRUE(fromImage && fromDrive);
  DriveCopy imageToDrive(drives, dir.File("drive.img"), fromImage->Path());
  ASSERT_EQ(imageToDrive.Start(), StartOutcome::Completed);
  DriveCopy driveToDrive(drives, source->Path(), fromDrive->Path());
  // Nothing mounts a drive while it is being written.
  const std::string mountPoint = dir.File("check");
  std::filesystem::create_directory(mountPoint);
  int mountError = 0;
  // Linux refuses with EBUSY to mount a block device that is held exclusively, which is the error
  // expected below. Unmounting after each try keeps a mount that got through from lasting into the
  // next call.
  driveToDrive.run.view.onPump = [&](int) {
    if (::mount(fromDrive->Path().c_str(), mountPoint.c_str(), "ext4", MS_RDONLY, nullptr) != 0) mountError = errno;
    UnmountWithRetry(mountPoint);
  };
  ASSERT_EQ(driveToDrive.Start(), StartOutcome::Completed);
  EXPECT_EQ(mountError, EBUSY);
  EXPECT_EQ(MountAt(source->MountPoint())->mountOptions, options);

  for (const LoopDevice* target : {&*fromImage, &*fromDrive}) {
    const std::string file = target == &*fromImage ? dir.File("target1.img") : dir.File("target2.img");
    EXPECT_EQ(ReadFileBytes(file), original) << target->Path();
    std::string why;
    // The partition table arrived as plain bytes, so the partitions have to be added before one
    // can be mounted. A device name ending in a digit takes a p before the partition number:
    // /dev/loop7 gives /dev/loop7p1.
    ASSERT_TRUE(AddPartitions(target->Path(), &why)) << why;
    ASSERT_EQ(::mount((target->Path() + "p1").c_str(), mountPoint.c_str(), "ext4", MS_RDONLY, nullptr), 0);
    EXPECT_EQ(FilesIn(mountPoint), FilesIn(source->MountPoint()));
    // Both rounds use the same mount point, so it must be free again before the next target.
    UnmountWithRetry(mountPoint);
  }
}

TEST_F(DriveCopies, DriveToCompressedImageToDriveIsByteIdentical) {
  const std::vector<uint8_t> original = ReadFileBytes(source->Image());
  DriveCopy toImage(drives, source->Path(), dir.File("drive.imgc"));
  ASSERT_EQ(toImage.Start(), StartOutcome::Completed);
  // Mostly empty file systems compress to a small part of the drive.
  EXPECT_LT(std::filesystem::file_size(dir.File("drive.imgc")), kDriveBytes / 4);

  std::optional<LoopDevice> target = BlankDrive("restored.img", kDriveBytes);
  ASSERT_TRUE(target);
  DriveCopy fromImage(drives, dir.File("drive.imgc"), target->Path());
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(fromImage.run.session.State().Source().IdentifyData.Model.rfind("IMAGE of ", 0), 0u);
  ASSERT_EQ(fromImage.Start(), StartOutcome::Completed);
  EXPECT_EQ(ReadFileBytes(dir.File("restored.img")), original);
}

TEST_F(DriveCopies, AFileOpenOnTheSourceFailsTheLockAndNothingIsCopied) {
  ASSERT_TRUE(source->Mount(""));
  // An open file keeps its file system busy, so it cannot be unmounted. The stream must live past
  // Start, and it closes before the fixture takes the source down.
  std::ifstream held(source->MountPoint() + "/alpha.txt");
  std::optional<LoopDevice> target = BlankDrive("target.img", kDriveBytes);
  ASSERT_TRUE(target);
  DriveCopy copy(drives, source->Path(), target->Path());
  EXPECT_EQ(copy.Start(), StartOutcome::LockFailed);
  EXPECT_EQ(copy.run.view.lines, (std::vector<std::string>{"Locking device... ",
                                                           "Unable to lock source device. Make sure you do not have "
                                                           "open files on this device and try again."}));
  EXPECT_TRUE(MountAt(source->MountPoint()));
  EXPECT_EQ(ReadFileBytes(dir.File("target.img")), std::vector<uint8_t>(kDriveBytes));
}

TEST_F(DriveCopies, AnImageTargetOnTheSourceDriveIsCaughtByTheLock) {
  ASSERT_TRUE(source->Mount(""));
  // The target file lies on the file system that the lock has to unmount.
  DriveCopy copy(drives, source->Path(), source->MountPoint() + "/image-of-myself.img");
  EXPECT_EQ(copy.Start(), StartOutcome::LockFailed);
  EXPECT_TRUE(MountAt(source->MountPoint()));
}

TEST_F(DriveCopies, TheSourceDriveUnderAnotherNameOrAsItsPartitionIsRefused) {
  EndpointState state;
  EnumerateSourceDrives(state, catalog);
  ASSERT_TRUE(ChooseSourceDrive(source->Path(), state));
  EnumerateTargetDrives(state, catalog);
  const std::string alias = dir.File("alias");
  // With -a, cp recreates the device node instead of reading the drive's contents, so the alias is
  // a second path to the same device.
  ASSERT_TRUE(RunCommand({"cp", "-a", source->Path(), alias}).Ok());
  EXPECT_EQ(ChooseTargetDrive(alias, state).refusal, "Error opening Target: the target is the source");

  auto disk = OpenOrDie(source->Path(), platform::Access::Read, platform::Creation::OpenExisting);
  auto partition = OpenOrDie(source->Partition(), platform::Access::Read, platform::Creation::OpenExisting);
  // A partition shares its bytes with its disk, so the two must count as one endpoint although
  // their device nodes differ.
  EXPECT_TRUE(AreSameEndpoint(disk->Identity(), partition->Identity()));
}

class FailingDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WhyNoLoopDevices() + WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(WritePatternFile(dir.File("backing.img"), 8 << 20));
  }
  // Stacks the loop device on the failing disk's file, which in turn serves backing.img, so errors
  // set in the options surface as errors of a block device.
  void Serve(const FailingDiskOptions& options) {
    std::string why;
    disk = FailingDisk::Start(dir.File("backing.img"), options, &why);
    ASSERT_TRUE(disk) << why;
    loop = LoopDevice::Attach(disk->Path(), {}, &why);
    ASSERT_TRUE(loop) << why;
  }
  TempDir dir;
  std::optional<FailingDisk> disk;  // before the loop device: detached first
  std::optional<LoopDevice> loop;
  DriveCatalog catalog;
  SystemDrives drives{catalog};
};

TEST_F(FailingDrive, BadSectorsGiveOneLinePerRunAndZerosForExactlyThem) {
  FailingDiskOptions options;
  // Both ends of a range are bad: 300 to 302 is three sectors yet gives one log line, at 300 * 512
  // = 153,600.
  options.badSectors = {{300, 302}, {9000, 9000}};
  Serve(options);
  DriveCopy copy(drives, loop->Path(), dir.File("rescued.img"));
  ASSERT_EQ(copy.Start(), StartOutcome::Completed);
  EXPECT_EQ(copy.run.view.LinesStartingWith("Read Error"),
            (std::vector<std::string>{"Read Error occurred at offset 153,600;  LBA 300   (Uncorrectable error)",
                                      "Read Error occurred at offset 4,608,000;  LBA 9000   (Uncorrectable error)"}));
  std::vector<uint8_t> expected = ReadFileBytes(dir.File("backing.img"));
  // The end is exclusive, so 303 * 512 = 155,136 is the first byte that must still match the
  // backing file.
  std::fill(expected.begin() + 300 * 512, expected.begin() + 303 * 512, 0);
  std::fill(expected.begin() + 9000 * 512, expected.begin() + 9001 * 512, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("rescued.img")), expected);
  EXPECT_EQ(copy.run.view.lines.back(), "Task complete.");
}

TEST_F(FailingDrive, ADriveThatGoesMidCopyWithPlainIoErrorsEndsAsUnplugged) {
  FailingDiskOptions options;
  // The disk goes after 3 MiB of its 8 MiB. EIO is also what an ordinary bad sector can give, so
  // the error number alone cannot tell the copy that the drive has gone.
  options.goneAfterBytes = 3 << 20;
  options.goneErrno = EIO;
  Serve(options);
  DriveCopy copy(drives, loop->Path(), dir.File("partial.img"));
  ASSERT_EQ(copy.Start(), StartOutcome::Terminated);
  // A single line shows that the copy stopped there instead of logging the rest of the drive as
  // bad sectors.
  EXPECT_EQ(copy.run.view.LinesStartingWith("Read Error").size(), 1u);
  const std::vector<std::string>& lines = copy.run.view.lines;
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Source was unplugged, aborting...");
  EXPECT_EQ(lines.back().rfind("Operation terminated at offset ", 0), 0u);
}

}  // namespace
}  // namespace velkora::testing
