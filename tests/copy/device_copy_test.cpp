// The copy job against real block devices: loop devices over files, a failing
// disk served by FUSE, and a small file system that fills up.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "copy/copy_job.h"
#include "copy_fixtures.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

using platform::Access;
using platform::Creation;

// Stacks a pattern file, a FUSE disk that fails on request and a loop device over it, so the job
// reads a real block device with known faults. Tests call StartFailingDrive first and then run the
// job on `drive`.
class DeviceCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests need not check for root
    // or loop devices themselves.
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
    const std::string whyNot = WhyNoLoopDevices();
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
  }

  // A loop device over a FUSE disk of `sectors` pattern sectors.
  static FailingDiskOptions BadSectors(std::vector<std::pair<uint64_t, uint64_t>> ranges) {
    // Each pair is a first and a last sector, both included: {100, 103} is four sectors and {2000,
    // 2000} is one.
    FailingDiskOptions options;
    options.badSectors = std::move(ranges);
    return options;
  }
  static FailingDiskOptions GoneAfter(uint64_t bytes, int code) {
    FailingDiskOptions options;
    options.goneAfterBytes = bytes;
    options.goneErrno = code;
    return options;
  }

  // Returns void because the ASSERT macros need it. Each layer is opened by the path of the one
  // before it, so the order is fixed: backing file, FUSE disk, loop device, drive handle.
  void StartFailingDrive(uint64_t sectors, const FailingDiskOptions& options) {
    ASSERT_TRUE(WritePatternFile(dir.File("backing.img"), sectors * 512));
    std::string why;
    disk = FailingDisk::Start(dir.File("backing.img"), options, &why);
    ASSERT_TRUE(disk) << why;
    loop = LoopDevice::Attach(disk->Path(), {}, &why);
    ASSERT_TRUE(loop) << why;
    drive = OpenOrDie(loop->Path(), Access::Read, Creation::OpenExisting);
    driveEntry = DriveEntry(loop->Path(), static_cast<int64_t>(sectors), 512);
  }

  TempDir dir;
  std::optional<FailingDisk> disk;  // declared before the loop device: detached first
  std::optional<LoopDevice> loop;
  // Declared after the loop device, so it is closed before the device is detached.
  std::unique_ptr<platform::FileHandle> drive;
  TDeviceTable driveEntry;
  JobRun run;
};

TEST_F(DeviceCopy, OnlyUnreadableSectorsBecomeZerosAndEachRunGetsOneLine) {
  StartFailingDrive(8192, BadSectors({{100, 103}, {2000, 2000}, {6000, 6001}}));
  auto target = OpenOrDie(dir.File("rescued.img"), Access::Write, Creation::CreateNew);

  ASSERT_EQ(run.Run(*drive, *target, driveEntry, TargetFileEntry(dir.File("rescued.img"))), CopyOutcome::Completed);

  // Offsets are the sector times 512, so sector 100 is 51,200. A run of neighbouring bad sectors
  // is named once, by its first sector, even when it is four long.
  EXPECT_EQ(run.view.LinesStartingWith("Read Error"),
            (std::vector<std::string>{"Read Error occurred at offset 51,200;  LBA 100   (Uncorrectable error)",
                                      "Read Error occurred at offset 1,024,000;  LBA 2000   (Uncorrectable error)",
                                      "Read Error occurred at offset 3,072,000;  LBA 6000   (Uncorrectable error)"}));
  std::vector<uint8_t> expected = ReadFileBytes(dir.File("backing.img"));
  for (auto [first, last] : {std::pair{100, 103}, std::pair{2000, 2000}, std::pair{6000, 6001}})
    std::fill(expected.begin() + first * 512, expected.begin() + (last + 1) * 512, 0);
  EXPECT_EQ(ReadFileBytes(dir.File("rescued.img")), expected);
  EXPECT_EQ(run.view.lines.back(), "Task complete.");
  // The runs hold 4 + 1 + 2 sectors. Readable sectors in the same block must not be counted, nor
  // turned to zeros.
  EXPECT_EQ(run.lastResult.unreadableSectors, 7);
  EXPECT_EQ(run.lastResult.unreadableBytes, 7 * 512);
}

TEST_F(DeviceCopy, DriveThatVanishesMidCopyEndsTheJobAsUnplugged) {
  // 1,114,112 bytes are 17 blocks of 64 KiB, or 2176 sectors. The clock stands still but the block
  // first grows after 19 steps, so the drive vanishes exactly where the eighteenth block starts,
  // and that is the offset expected in the log.
  StartFailingDrive(8192, GoneAfter(1048576 + 65536, ENODEV));
  auto target = OpenOrDie(dir.File("partial.img"), Access::Write, Creation::CreateNew);

  ASSERT_EQ(run.Run(*drive, *target, driveEntry, TargetFileEntry(dir.File("partial.img"))), CopyOutcome::Terminated);

  const std::vector<std::string> tail(run.view.lines.end() - 4, run.view.lines.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Read Error occurred at offset 1,114,112;  LBA 2176   (No such device)",
                                            "Source was unplugged, aborting...", "Average speed: ",
                                            "Operation terminated at offset 1,114,112    LBA 2176"}));
}

TEST_F(DeviceCopy, FullTargetFileSystemEndsTheJobAtTheBlockThatDidNotFit) {
  std::string why;
  // Half the size of the source, so the copy cannot fit. How much does fit depends on the space
  // ext4 keeps for itself, so the failing offset is taken from the log and not fixed in the test.
  auto fileSystem = MountedFileSystem::Create(8 << 20, "ext4", &why);
  ASSERT_TRUE(fileSystem) << why;
  const uint64_t sourceSize = 16 << 20;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), sourceSize));
  auto source = OpenOrDie(dir.File("source.img"), Access::Read, Creation::OpenExisting);
  const std::string targetPath = fileSystem->Path() + "/copy.img";
  auto target = OpenOrDie(targetPath, Access::Write, Creation::CreateNew);

  ASSERT_EQ(run.Run(*source, *target, ProbedSource(dir.File("source.img")), TargetFileEntry(targetPath)),
            CopyOutcome::Terminated);

  const std::vector<std::string> writeErrors = run.view.LinesStartingWith("Write Error occurred at offset ");
  ASSERT_EQ(writeErrors.size(), 1u);
  // 31 is the length of "Write Error occurred at offset ", so this takes the number up to the next
  // space, commas included.
  const std::string offsetText = writeErrors[0].substr(31, writeErrors[0].find(' ', 31) - 31);
  EXPECT_EQ(writeErrors[0], "Write Error occurred at offset " + offsetText + "   (28)");
  const std::vector<std::string> tail(run.view.lines.end() - 4, run.view.lines.end());
  EXPECT_EQ(tail[0], "Cannot write to target, aborting...");
  EXPECT_EQ(tail[1], "Check that the target media has enough free space and is accessible");
  // rfind with position 0 only tests whether the line begins with this text; the sector number
  // after it is left open.
  EXPECT_EQ(tail[3].rfind("Operation terminated at offset " + offsetText + "    LBA ", 0), 0u) << tail[3];

  // Every block before the one that failed arrived whole.
  std::string digits;
  // std::stoul stops at the first comma and would read 1,114,112 as 1, so the commas are dropped
  // first.
  for (char c : offsetText)
    if (c != ',') digits += c;
  const size_t failedAt = std::stoul(digits);
  const std::vector<uint8_t> sourceBytes = ReadFileBytes(dir.File("source.img"));
  const std::vector<uint8_t> written = ReadFileBytes(targetPath);
  // The file may be longer than the failing offset, as part of the last block can have been
  // written. It must not be shorter, or the comparison below would read past its end.
  ASSERT_GE(written.size(), failedAt);
  EXPECT_TRUE(
      std::equal(sourceBytes.begin(), sourceBytes.begin() + static_cast<std::ptrdiff_t>(failedAt), written.begin()));
}

// A drive moves whole sectors only: the sector an image ends inside is read,
// given the image's last bytes and written back, keeping the rest of it.
TEST_F(DeviceCopy, AnImageThatEndsInsideASectorReachesTheDriveWholeAndTheRestOfTheSectorStays) {
  // 70000 is 69,632 + 368, and 69,632 is a whole number of sectors for both sizes: 136 of 512
  // bytes or 17 of 4096. The last sector thus takes 368 bytes of the image and keeps 144 or 3,728
  // of its own.
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 70000));
  for (const unsigned sectorSize : {512u, 4096u}) {
    SCOPED_TRACE(sectorSize);
    // Rewritten for each sector size. The 0xAA filling makes it visible if the tail of the last
    // sector is replaced by zeros or anything beyond it is touched.
    WriteFileBytes(dir.File("drive.img"), std::vector<uint8_t>(1 << 20, 0xAA));
    std::string why;
    auto targetLoop = LoopDevice::Attach(dir.File("drive.img"), {sectorSize}, &why);
    ASSERT_TRUE(targetLoop) << why;
    auto source = OpenOrDie(dir.File("source.img"), Access::Read, Creation::OpenExisting);
    {
      // Needs read access as well as write, because the last sector is read before it is written
      // back. The inner scope closes the handle before the backing file is checked.
      auto target = OpenOrDie(targetLoop->Path(), Access::ReadWrite, Creation::OpenExisting);
      JobRun job;
      EXPECT_EQ(job.Run(*source, *target, ProbedSource(dir.File("source.img")),
                        DriveEntry(targetLoop->Path(), (1 << 20) / sectorSize, sectorSize)),
                CopyOutcome::Completed);
    }
    std::vector<uint8_t> expected(1 << 20, 0xAA);
    const std::vector<uint8_t> sourceBytes = PatternBytes(0, 70000);
    std::copy(sourceBytes.begin(), sourceBytes.end(), expected.begin());
    // Compares the whole drive, so it covers the image, the kept part of the last sector and the
    // untouched rest at once.
    EXPECT_TRUE(ReadFileBytes(dir.File("drive.img")) == expected);
  }
}

}  // namespace
}  // namespace velkora::testing
