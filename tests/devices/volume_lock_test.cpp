// Locking the volumes of a drive: real loop devices, mounts and swap.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "common/copy_log.h"
#include "devices/volume_lock.h"
#include "platform/mounts.h"
#include "test_support.h"

namespace velkora {
namespace {

// Keeps each log line from after its first run of three spaces, so tests compare the text without
// what stands before it. Only the first gap counts: later runs of spaces, as in the "Found
// partition" line, stay as they are.
struct Lines final : LogSink {
  void AppendLogLine(const std::string& line) override {
    const size_t gap = line.find("   ");
    lines.push_back(gap == std::string::npos ? line : line.substr(gap + 3));
  }
  std::vector<std::string> lines;
};

// Reads the mount table afresh on every call, so a result shows the state at that moment. With
// several mounts on one point, the first one listed is returned.
std::optional<platform::MountEntry> MountAt(const std::string& point) {
  for (const platform::MountEntry& mount : platform::ReadMountTable())
    if (mount.mountPoint == point) return mount;
  return std::nullopt;
}

// Each test starts with a 16 MiB ext4 file system mounted from a loop device, and with the number
// the catalog gives that device. Members are built in the order declared, so catalog has to stay
// above drives and sink above log.
class VolumeLock : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here also keeps the test body from running, so the tests can rely on fileSystem and
    // number being set.
    if (const std::string why = testing::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    fileSystem = testing::MountedFileSystem::Create(16 << 20, "ext4", &why);
    ASSERT_TRUE(fileSystem) << why;
    // Cuts off the five characters of "/dev/": "/dev/loop3" becomes "loop3".
    name = fileSystem->Device().substr(5);
    std::optional<uint32_t> found = catalog.NumberOf(name);
    ASSERT_TRUE(found);
    number = *found;
  }

  std::optional<testing::MountedFileSystem> fileSystem;
  DriveCatalog catalog;
  SystemDrives drives{catalog};
  Lines sink;
  CopyLog log{sink, true};
  std::string name;
  uint32_t number = 0;
};

TEST_F(VolumeLock, UnmountsClaimsAndMountsAgainWithTheSameOptions) {
  // These options differ from the defaults, so a plain mount afterwards would fail the comparison
  // of options below.
  ASSERT_EQ(
      ::mount(nullptr, fileSystem->Path().c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr), 0);
  testing::WriteFileBytes(fileSystem->Path() + "/kept", {1, 2, 3});
  const std::string optionsBefore = MountAt(fileSystem->Path())->mountOptions;

  ASSERT_TRUE(drives.LockDiskVolumes(number, log));
  EXPECT_FALSE(MountAt(fileSystem->Path()));
  // The claim keeps every other user off the disk while it is held.
  EXPECT_NE(::mount(fileSystem->Device().c_str(), fileSystem->Path().c_str(), "ext4", 0, nullptr), 0);
  EXPECT_EQ(errno, EBUSY);

  drives.ReleaseLockedVolumes(log);
  ASSERT_TRUE(MountAt(fileSystem->Path()));
  EXPECT_EQ(MountAt(fileSystem->Path())->mountOptions, optionsBefore);
  EXPECT_EQ(testing::ReadFileBytes(fileSystem->Path() + "/kept"), (std::vector<uint8_t>{1, 2, 3}));

  const std::string found =
      "Found partition " + name + "      DeviceType: 7   DeviceNumber: " + std::to_string(number) + "   Partition: 0";
  const std::vector<std::string> expected = {"Getting device data...",
                                             "Done.",
                                             found,
                                             "Locking /dev/" + name,
                                             "Got handle!",
                                             "Locking volume...",
                                             "Done.",
                                             "Dismounting volume...",
                                             "Done.",
                                             "Extending I/O...",
                                             "Done."};
  const auto at = std::find(sink.lines.begin(), sink.lines.end(), found);
  ASSERT_NE(at, sink.lines.end());
  // Eleven lines are compared, from two before the found line to eight after it, so anything
  // logged earlier or by the release does not matter.
  EXPECT_EQ(std::vector<std::string>(at - 2, at + 9), expected);
  // Reserved before anything else: a second copier stops there.
  ASSERT_GE(sink.lines.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(sink.lines.begin(), sink.lines.begin() + 3),
            (std::vector<std::string>{"Reserving /dev/" + name + "...", "Done.", "Looking for partitions..."}));
}

// A bind mount of a folder of the file system comes back as a bind of that
// folder, with its own options.
TEST_F(VolumeLock, ABindOfAFolderComesBackAsABindOfThatFolder) {
  std::filesystem::create_directory(fileSystem->Path() + "/sub");
  testing::WriteFileBytes(fileSystem->Path() + "/sub/kept", {4, 5});
  testing::TempDir other;
  ASSERT_EQ(::mount((fileSystem->Path() + "/sub").c_str(), other.Path().c_str(), nullptr, MS_BIND, nullptr), 0);
  // Linux ignores the read-only flag while a bind is being made, so it takes this second call.
  // With MS_BIND the remount changes this mount alone and leaves the file system itself writable.
  ASSERT_EQ(::mount(nullptr, other.Path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  const std::string optionsBefore = MountAt(other.Path())->mountOptions;

  ASSERT_TRUE(drives.LockDiskVolumes(number, log));
  EXPECT_FALSE(MountAt(other.Path()));
  EXPECT_TRUE(drives.ReleaseLockedVolumes(log).empty());

  ASSERT_TRUE(MountAt(other.Path()));
  // The root is the folder of the file system that the mount shows; a mount of the whole file
  // system would have "/" here.
  EXPECT_EQ(MountAt(other.Path())->root, "/sub");
  EXPECT_EQ(MountAt(other.Path())->mountOptions, optionsBefore);
  EXPECT_EQ(testing::ReadFileBytes(other.Path() + "/kept"), (std::vector<uint8_t>{4, 5}));
  // The bind has to go before the temporary folder and the fixture's file system are cleaned up,
  // as it keeps both in use.
  EXPECT_TRUE(testing::UnmountWithRetry(other.Path()));
}

TEST_F(VolumeLock, AnOpenFileMakesTheLockFailAndTheMountStays) {
  // The stream stays open until the test ends, which keeps the file system busy and makes an
  // ordinary unmount fail.
  std::ofstream held(fileSystem->Path() + "/open-file");
  // With debug lines off, even the failed lock must leave the sink empty, as checked at the end.
  log.SetDebug(false);
  EXPECT_FALSE(drives.LockDiskVolumes(number, log));
  drives.ReleaseLockedVolumes(log);
  EXPECT_TRUE(MountAt(fileSystem->Path()));
  EXPECT_TRUE(sink.lines.empty());
}

TEST_F(VolumeLock, ActiveSwapCannotBeLocked) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir.File("swap.img"), std::vector<uint8_t>(8 << 20));
  std::string why;
  auto loop = testing::LoopDevice::Attach(dir.File("swap.img"), {}, &why);
  ASSERT_TRUE(loop) << why;
  ASSERT_TRUE(testing::RunCommand({"mkswap", loop->Path()}).Ok());
  const testing::CommandResult on = testing::RunCommand({"swapon", loop->Path()});
  if (!on.Ok()) GTEST_SKIP() << "swapon: " << on.output;
  const std::optional<uint32_t> swapDrive = catalog.NumberOf(loop->Path().substr(5));
  // The result is only stored here and judged last, so that the release and swapoff have run by
  // then and the loop device is no longer in use as swap.
  const bool locked = swapDrive && drives.LockDiskVolumes(*swapDrive, log);
  drives.ReleaseLockedVolumes(log);
  testing::RunCommand({"swapoff", loop->Path()});
  EXPECT_FALSE(locked);
}

TEST_F(VolumeLock, TheDiskOfTheRunningSystemIsNeverLockable) {
  // Only asked, never locked: no test touches the system's disk.
  const std::optional<platform::MountEntry> root = MountAt("/");
  ASSERT_TRUE(root);
  const std::optional<std::string> rootDevice = BlockDeviceName(catalog.Sysfs(), root->device);
  // A root on an overlay or a network file system has no block device to ask about.
  if (!rootDevice) GTEST_SKIP() << "the root file system is not on a block device";
  const TVolumeDeviceNumber volume = drives.GetVolumeDeviceNumber(*rootDevice);
  ASSERT_TRUE(volume.Found);
  EXPECT_TRUE(drives.HoldsRunningSystem(volume.DeviceNumber));
  // The counterpart: the fixture's loop drive must not count as the system's, so an answer of true
  // for every drive would fail.
  EXPECT_FALSE(drives.HoldsRunningSystem(number));
}

// Run as root, the program opens and reserves a listed drive only while it
// holds the medium it was listed with: a loop device detached and attached to
// another file under the same name is another drive, with another disk
// sequence number.
TEST(ListedMedium, AnotherMediumUnderTheDrivesNameIsNeitherOpenedNorReserved) {
  if (const std::string why = testing::WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  testing::TempDir dir;
  // Both images are 4 MiB, so size cannot tell the two media apart; the different fill bytes let
  // the last check notice a write to the wrong one.
  testing::WriteFileBytes(dir.File("listed.img"), std::vector<uint8_t>(4 << 20, 0xa1));
  const std::vector<uint8_t> other(4 << 20, 0x0f);
  testing::WriteFileBytes(dir.File("other.img"), other);
  std::string why;
  std::optional<testing::LoopDevice> loop = testing::LoopDevice::Attach(dir.File("listed.img"), {}, &why);
  ASSERT_TRUE(loop) << why;
  const std::string path = loop->Path();
  DriveCatalog catalog;
  SystemDrives drives{catalog};
  EndpointState state;
  (void)drives.ListSourceDrives(state);
  std::optional<TDeviceTable> listed;
  // Positions in the table run from 1 up to and including SourceCount. The entry is copied, so it
  // still describes the first medium after the swap.
  for (int64_t position = 1; position <= state.SourceCount; ++position)
    if (state.SourceTable.At(position).DevicePath == path) listed = state.SourceTable.At(position);
  ASSERT_TRUE(listed);
  // Shows that the entry can be opened while its medium is in place, so the later refusals come
  // from the swap. The handle is closed again at the end of this statement, before the detach.
  ASSERT_TRUE(drives.OpenDrive(*listed, platform::Access::Read));

  ASSERT_TRUE(loop->Detach(&why)) << why;
  // Attached at the same path on purpose: the name stays the same and only the medium behind it
  // changes.
  loop = testing::LoopDevice::AttachAt(path, dir.File("other.img"), &why);
  ASSERT_TRUE(loop) << why;

  for (platform::Access access : {platform::Access::Read, platform::Access::ReadWrite}) {
    const Result<std::unique_ptr<platform::FileHandle>> opened = drives.OpenDrive(*listed, access);
    EXPECT_FALSE(opened);
    if (!opened) {
      EXPECT_EQ(opened.Error().code, ENODEV) << opened.Error().text;
    }
  }
  Lines sink;
  CopyLog log{sink};
  // Reserving is given just the device number, with no table entry to compare, and must still
  // refuse the new medium.
  EXPECT_FALSE(drives.ReserveDrive(listed->DeviceNumber, log));
  EXPECT_EQ(testing::ReadFileBytes(dir.File("other.img")), other);
}

}  // namespace
}  // namespace velkora
