// velkora against drives that are not free for the taking: a mounted medium
// reached through a second loop device, a drive another copier holds, and
// file systems that come back after a clone (or do not).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "drive_fixtures.h"
#include "platform/mounts.h"
#include "test_support.h"
#include "velkora_process.h"

namespace velkora::testing {
namespace {

constexpr char kSourceLockLine[] =
    "Unable to lock source device. Make sure you do not have open files on this device and try again.";
constexpr char kTargetLockLine[] =
    "Unable to lock target device. Make sure you do not have open files on this device and try again. ";
constexpr char kTargetIsSource[] = "Error opening Target: the target is the source\n";

// The kernel's unique id of the mount at a point: a file system unmounted and
// mounted again gets a new one (the ids of /proc/self/mountinfo are reused).
// Nothing when nothing is mounted there or the kernel has no unique ids.
std::optional<uint64_t> MountIdAt(const std::string& point) {
  constexpr unsigned kUniqueMountId = 0x4000;  // STATX_MNT_ID_UNIQUE, Linux 6.8
  bool mounted = false;
  for (const platform::MountEntry& mount : platform::ReadMountTable()) mounted |= mount.mountPoint == point;
  struct statx status {};
  if (!mounted || ::statx(AT_FDCWD, point.c_str(), 0, kUniqueMountId, &status) != 0 ||
      !(status.stx_mask & kUniqueMountId))
    return std::nullopt;
  return status.stx_mnt_id;
}

// A descriptor the test holds: open on a file system it keeps that busy;
// open on a drive's node and locked, it is another copier's reservation.
class Held {
 public:
  explicit Held(const std::string& path, bool lock = false) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (lock && fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Held() {
    if (fd_ >= 0) ::close(fd_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  bool Holds() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::optional<LoopDevice> AttachOrFail(const std::string& file) {
  std::string why;
  std::optional<LoopDevice> loop = LoopDevice::Attach(file, {}, &why);
  EXPECT_TRUE(loop) << why;
  return loop;
}

// "A.disk" as a drive with its ext4 mounted (read-only, so that its bytes
// change only when a copy writes them), a second loop device over the same
// file, and another drive to copy from.
class OneMediumTwoLoops : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    mounted = PartitionedDrive::Create(16 << 20, 8 << 20, "OLDDATA", {"old.txt"}, &why);
    ASSERT_TRUE(mounted) << why;
    source = PartitionedDrive::Create(16 << 20, 8 << 20, "NEWDATA", {"new.txt"}, &why);
    ASSERT_TRUE(source) << why;
    ASSERT_TRUE(mounted->Mount("ro", &why)) << why;
    alias = AttachOrFail(mounted->Image());
    ASSERT_TRUE(alias);
  }
  TempDir dir;
  std::optional<PartitionedDrive> mounted, source;
  std::optional<LoopDevice> alias;
};

TEST_F(OneMediumTwoLoops, TheMountedFileSystemIsUnmountedForTheCopyOrTheCopyIsRefused) {
  enum class Source { OtherDrive, MountedDrive, MountedDrivesFile, Alias };
  enum class Target { Alias, BlankDrive };
  enum class After {
    Untouched,     // mounted all along
    MountedAgain,  // unmounted for the copy and mounted again
    Off,           // unmounted for the copy and left so: the copy wrote over it
  };
  struct Case {
    const char* what;
    Source source;
    Target target;
    bool busy;  // the mounted file system's root open
    int status;
    std::string logLine;  // the last line of the log
    std::string errors;   // standard error
    After after;
  };
  const std::vector<Case> cases = {
      {"onto the alias", Source::OtherDrive, Target::Alias, false, 0, "Task complete.", "", After::Off},
      {"onto the alias while busy", Source::OtherDrive, Target::Alias, true, 1, kTargetLockLine, "", After::Untouched},
      {"from the alias", Source::Alias, Target::BlankDrive, false, 0, "Task complete.", "", After::MountedAgain},
      {"from the alias while busy", Source::Alias, Target::BlankDrive, true, 1, kSourceLockLine, "", After::Untouched},
      {"drive onto its alias", Source::MountedDrive, Target::Alias, false, 1, "", kTargetIsSource, After::Untouched},
      {"file onto its loop device", Source::MountedDrivesFile, Target::Alias, false, 1, "", kTargetIsSource,
       After::Untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<LoopDevice> blank;
    if (c.target == Target::BlankDrive) {
      WriteFileBytes(dir.File("blank.img"), std::vector<uint8_t>(16 << 20));
      blank = AttachOrFail(dir.File("blank.img"));
      ASSERT_TRUE(blank);
    }
    const std::string sourcePath = c.source == Source::OtherDrive          ? source->Path()
                                   : c.source == Source::MountedDrive      ? mounted->Path()
                                   : c.source == Source::MountedDrivesFile ? mounted->Image()
                                                                           : alias->Path();
    const std::string targetPath = c.target == Target::Alias ? alias->Path() : blank->Path();
    const std::vector<uint8_t> before = ReadFileBytes(mounted->Image());
    const auto filesBefore = FilesIn(mounted->MountPoint());
    const std::optional<uint64_t> mountBefore = MountIdAt(mounted->MountPoint());
    if (!mountBefore) GTEST_SKIP() << "the kernel gives no unique mount ids";
    std::optional<Held> held;
    if (c.busy) held.emplace(mounted->MountPoint());
    ASSERT_TRUE(!held || held->Holds());

    const Finished run = RunVelkora(dir, {"copy", "--yes", sourcePath, targetPath});
    held.reset();

    EXPECT_EQ(run.status, c.status) << run.output << run.errors;
    EXPECT_EQ(run.errors, c.errors);
    if (!c.logLine.empty()) {
      ASSERT_FALSE(run.logLines.empty());
      EXPECT_EQ(run.logLines.back(), c.logLine);
    }
    const std::optional<uint64_t> mountAfter = MountIdAt(mounted->MountPoint());
    if (c.after == After::Off) {
      EXPECT_FALSE(mountAfter);
      // Mounted by hand, for what it holds now and for the cases after it.
      ASSERT_TRUE(mounted->Mount("ro"));
    } else {
      ASSERT_TRUE(mountAfter) << "mounted again where it was";
      EXPECT_EQ(*mountAfter != *mountBefore, c.after == After::MountedAgain);
    }
    if (c.target == Target::Alias && c.status == 0) {
      // Written while unmounted.
      EXPECT_EQ(ReadFileBytes(mounted->Image()), ReadFileBytes(source->Image()));
      EXPECT_EQ(FilesIn(mounted->MountPoint()),
                (std::vector<std::pair<std::string, std::string>>{{"new.txt", "contents of new.txt\n"}}));
    } else {
      EXPECT_EQ(ReadFileBytes(mounted->Image()), before);
      EXPECT_EQ(FilesIn(mounted->MountPoint()), filesBefore);
    }
    if (c.target == Target::BlankDrive && c.status == 0) {
      EXPECT_EQ(ReadFileBytes(dir.File("blank.img")), before);
    }
  }
}

// A copier reserves both drives before it unmounts anything: the one that
// loses the race stops with the lock line of the drive it could not reserve
// and leaves every file system mounted as it was.
TEST(RacingCopiers, ADriveAnotherCopierHoldsIsRefusedBeforeAnythingIsUnmounted) {
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  std::string why;
  std::optional<PartitionedDrive> source = PartitionedDrive::Create(16 << 20, 8 << 20, "SOURCE", {"a.txt"}, &why);
  ASSERT_TRUE(source) << why;
  std::optional<PartitionedDrive> target = PartitionedDrive::Create(16 << 20, 8 << 20, "TARGET", {"b.txt"}, &why);
  ASSERT_TRUE(target) << why;
  ASSERT_TRUE(source->Mount("ro", &why)) << why;
  ASSERT_TRUE(target->Mount("ro", &why)) << why;
  std::optional<LoopDevice> targetAlias = AttachOrFail(target->Image());
  ASSERT_TRUE(targetAlias);
  const std::vector<uint8_t> before = ReadFileBytes(target->Image());

  const std::vector<std::tuple<const char*, std::string, const char*>> cases = {
      {"the source drive", source->Path(), kSourceLockLine},
      {"the target drive", target->Path(), kTargetLockLine},
      {"another loop device over the target's file", targetAlias->Path(), kTargetLockLine},
  };
  for (const auto& [what, node, lockLine] : cases) {
    SCOPED_TRACE(what);
    const std::optional<uint64_t> sourceMount = MountIdAt(source->MountPoint());
    const std::optional<uint64_t> targetMount = MountIdAt(target->MountPoint());
    if (!sourceMount || !targetMount) GTEST_SKIP() << "the kernel gives no unique mount ids";
    const Held otherCopier(node, true);
    ASSERT_TRUE(otherCopier.Holds());

    TempDir runDir;
    const Finished run = RunVelkora(runDir, {"copy", "--yes", source->Path(), target->Path()});

    EXPECT_EQ(run.status, 1) << run.output << run.errors;
    ASSERT_FALSE(run.logLines.empty());
    EXPECT_EQ(run.logLines.back(), lockLine);
    EXPECT_EQ(MountIdAt(source->MountPoint()), sourceMount);
    EXPECT_EQ(MountIdAt(target->MountPoint()), targetMount);
    EXPECT_EQ(ReadFileBytes(target->Image()), before);
  }
}

// A clone of XFS carries the source's UUID, and XFS mounts one file system of
// a UUID at a time. The source's comes back; the target's does not, even when
// its mount allowed a second one (nouuid): it described what the copy
// replaced. Neither is said as a failure.
TEST(XfsClone, TheSourceIsMountedAgainAndTheOverwrittenTargetStaysOff) {
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  if (!RunCommand({"mkfs.xfs", "-V"}).Ok()) GTEST_SKIP() << "needs mkfs.xfs (xfsprogs)";
  for (const char* targetOptions : {"nouuid", ""}) {
    SCOPED_TRACE(targetOptions);
    std::string why;
    // The smallest XFS that mkfs.xfs makes; sparse files, so little is written.
    std::optional<MountedFileSystem> source = MountedFileSystem::Create(300 << 20, "xfs", &why);
    ASSERT_TRUE(source) << why;
    std::optional<MountedFileSystem> target = MountedFileSystem::Create(300 << 20, "xfs", &why);
    ASSERT_TRUE(target) << why;
    WriteFileBytes(source->Path() + "/kept", {1, 2, 3});
    ASSERT_TRUE(UnmountWithRetry(target->Path(), 5000, &why)) << why;
    ASSERT_EQ(::mount(target->Device().c_str(), target->Path().c_str(), "xfs", 0, targetOptions), 0);

    TempDir runDir;
    const Finished run = RunVelkora(runDir, {"copy", "--yes", source->Device(), target->Device()});

    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(MountIdAt(source->Path()));
    EXPECT_EQ(ReadFileBytes(source->Path() + "/kept"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(MountIdAt(target->Path()));
  }
}

// After a copy wrote to a drive, the file systems it held describe contents
// that are gone: they stay off (the desktop's automounter may mount what the
// drive holds now). A copy that wrote nothing changed nothing, and they come
// back.
TEST(OverwrittenTarget, ItsFileSystemsStayOffUnlessTheCopyWroteNothing) {
  if (const std::string why = WhyNoLoopDevices() + WhyNoFuse(); !why.empty()) GTEST_SKIP() << why;
  std::string why;
  std::optional<PartitionedDrive> source = PartitionedDrive::Create(16 << 20, 8 << 20, "NEWDATA", {"new.txt"}, &why);
  ASSERT_TRUE(source) << why;
  // A source drive that is gone at its first read: the copy ends before its first block.
  std::optional<FailingDrive> gone = FailingDrive::Start(source->Image(), {.goneAfterBytes = 0}, &why);
  ASSERT_TRUE(gone) << why;
  for (const bool written : {true, false}) {
    SCOPED_TRACE(written ? "a whole copy" : "a copy that ended before its first block");
    std::optional<PartitionedDrive> target = PartitionedDrive::Create(16 << 20, 8 << 20, "OLDDATA", {"old.txt"}, &why);
    ASSERT_TRUE(target) << why;
    ASSERT_TRUE(target->Mount("ro", &why)) << why;
    const std::vector<uint8_t> before = ReadFileBytes(target->Image());
    const std::optional<uint64_t> mountBefore = MountIdAt(target->MountPoint());
    if (!mountBefore) GTEST_SKIP() << "the kernel gives no unique mount ids";

    TempDir runDir;
    const Finished run = RunVelkora(runDir, {"copy", "--yes", written ? source->Path() : gone->Path(), target->Path()});

    EXPECT_EQ(run.status, written ? 0 : 1) << run.output << run.errors;
    ASSERT_FALSE(run.logLines.empty());
    EXPECT_EQ(run.logLines.back().substr(0, 32), written ? "Task complete." : "Operation terminated at offset 0");
    EXPECT_EQ(run.errors.find("could not be mounted again"), std::string::npos) << run.errors;
    const std::optional<uint64_t> mountAfter = MountIdAt(target->MountPoint());
    if (written) {
      EXPECT_FALSE(mountAfter);
      EXPECT_EQ(ReadFileBytes(target->Image()), ReadFileBytes(source->Image()));
      // Mounted by hand, the partition holds the source's files.
      ASSERT_TRUE(target->Mount("ro", &why)) << why;
      EXPECT_EQ(FilesIn(target->MountPoint()),
                (std::vector<std::pair<std::string, std::string>>{{"new.txt", "contents of new.txt\n"}}));
    } else {
      ASSERT_TRUE(mountAfter);
      EXPECT_NE(*mountAfter, *mountBefore) << "unmounted for the copy and mounted again";
      EXPECT_EQ(ReadFileBytes(target->Image()), before);
    }
  }
}

// A file system goes back only onto the folder it came off. Whoever owns a
// folder on the way to its mount point can put a link (to /etc, say) or
// another folder there while the copy has it off; root then mounts it
// nowhere and says why.
TEST(MountPointInAUsersFolder, TheFileSystemGoesBackOnlyOntoTheSameFolderReachedWithoutLinks) {
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  for (const auto& [what, change] : EveryPointChange()) {
    SCOPED_TRACE(what);
    std::string why;
    std::optional<StickInUsersFolder> mounted = StickInUsersFolder::Mount(&why);
    ASSERT_TRUE(mounted) << why;
    std::optional<PartitionedDrive>& stick = mounted->stick;
    std::optional<UsersMountPoint>& point = mounted->point;

    // The image goes into a pipe: its first bytes come once the stick is off,
    // and the copy then waits for the test to read the rest.
    int image[2];
    ASSERT_EQ(::pipe2(image, O_CLOEXEC), 0);
    TempDir runDir;
    VelkoraProcess velkora(runDir, {"copy", stick->Path(), "-"}, [&image] { ::dup2(image[1], 1); });
    ::close(image[1]);
    char buffer[1 << 16];
    ssize_t got = ::read(image[0], buffer, sizeof buffer);
    size_t copied = got > 0 ? static_cast<size_t>(got) : 0;
    EXPECT_TRUE(MountPointsOf(stick->Partition()).empty()) << "unmounted for the copy";
    EXPECT_TRUE(point->Change(change, &why)) << why;
    while ((got = ::read(image[0], buffer, sizeof buffer)) > 0) copied += static_cast<size_t>(got);
    ::close(image[0]);
    const Finished run = velkora.Wait();

    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(copied, size_t{16} << 20);
    const std::string notBack =
        "velkora: " + stick->Partition() + " could not be mounted again on " + point->Path() + ": ";
    if (change == PointChange::None) {
      EXPECT_EQ(run.errors.find(notBack), std::string::npos) << run.errors;
      EXPECT_EQ(MountPointsOf(stick->Partition()), std::vector<std::string>{point->Path()});
    } else {
      EXPECT_NE(run.errors.find(notBack + "the mount point was replaced\n"), std::string::npos) << run.errors;
      EXPECT_EQ(MountPointsOf(stick->Partition()), std::vector<std::string>{});
    }
  }
}

// After a copy onto a drive the kernel shows the partitions of the table the
// copy wrote, not those the drive had: the program lets go of its exclusive
// claim before it asks for the re-read. Where the kernel still refuses (a
// partition held open), the log says so and what to do; a drive whose
// partitions the kernel does not scan says nothing.
TEST(PartitionTable, TheKernelReadsTheNewTableAfterTheCopyOrTheLogSaysWhyNot) {
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  constexpr char kNotReread[] = "The system could not re-read the partition table of ";
  struct Case {
    const char* what;
    bool scanned;           // attached with partition scanning
    bool partitionHeld;     // partition 1 open while the copy runs
    bool oldPartitionGone;  // the kernel shows the new table's partitions
  };
  const std::vector<Case> cases = {
      {"a drive whose partitions the kernel scans", true, false, true},
      {"the same with a partition held open", true, true, false},
      {"a drive without partition scanning", false, false, false},
  };
  TempDir dir;
  std::string why;
  // The new table's partition 1 starts elsewhere than the drive's.
  ASSERT_TRUE(WritePartitionTable(dir.File("source.img"), 16 << 20, 4096, &why)) << why;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WritePartitionTable(dir.File("target.img"), 16 << 20, 2048, &why)) << why;
    std::optional<LoopDevice> target = LoopDevice::Attach(dir.File("target.img"), {.scanPartitions = c.scanned}, &why);
    ASSERT_TRUE(target) << why;
    // A kernel that reads no DOS tables shows partitions only when told.
    if (!FirstPartitionStart(target->Path())) ASSERT_TRUE(AddPartitions(target->Path(), &why)) << why;
    ASSERT_EQ(FirstPartitionStart(target->Path()), 2048u);
    std::optional<Held> partition;
    if (c.partitionHeld) ASSERT_TRUE(partition.emplace(target->Path() + "p1").Holds());

    TempDir runDir;
    const Finished run = RunVelkora(runDir, {"copy", "--yes", dir.File("source.img"), target->Path()});

    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    EXPECT_EQ(ReadFileBytes(dir.File("target.img")), ReadFileBytes(dir.File("source.img")));
    const std::optional<uint64_t> start = FirstPartitionStart(target->Path());
    if (c.oldPartitionGone)
      EXPECT_NE(start, 2048u) << "the kernel still shows the partition the copy replaced";
    else
      EXPECT_EQ(start, 2048u);
    const std::string line = std::string(kNotReread) + target->Path() +
                             " (Device or resource busy): unplug the drive and plug it in again to see its new "
                             "partitions";
    const bool said = std::find(run.logLines.begin(), run.logLines.end(), line) != run.logLines.end();
    EXPECT_EQ(said, c.partitionHeld) << run.output;
    if (!c.partitionHeld) EXPECT_EQ(run.output.find(kNotReread), std::string::npos) << run.output;
    partition.reset();
    // Added by hand, they would outlive the binding.
    if (FirstPartitionStart(target->Path())) RunCommand({"partx", "-d", target->Path()});
  }
}

// The per-mount and file system options as the kernel lists them for the mount at `point`.
std::string OptionsAt(const std::string& point) {
  for (const platform::MountEntry& mount : platform::ReadMountTable())
    if (mount.mountPoint == point) return mount.mountOptions + " " + mount.superOptions;
  return "(not mounted)";
}

// A file system unmounted for a copy comes back with every option it had.
TEST(MountedAgain, AFileSystemComesBackWithAllItsOptions) {
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  std::string why;
  std::optional<PartitionedDrive> source = PartitionedDrive::Create(16 << 20, 8 << 20, "SOURCE", {"a.txt"}, &why);
  ASSERT_TRUE(source) << why;
  for (const char* options : {"nosymfollow,noexec,nodev,nosuid,noatime", "ro,strictatime,nodiratime",
                              "relatime,sync,dirsync,lazytime,errors=remount-ro"}) {
    SCOPED_TRACE(options);
    ASSERT_TRUE(source->Mount(options, &why)) << why;
    const std::optional<uint64_t> mountBefore = MountIdAt(source->MountPoint());
    const std::string before = OptionsAt(source->MountPoint());

    TempDir runDir;
    const Finished run = RunVelkora(runDir, {"copy", source->Path(), runDir.File("copy.img")});

    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    if (mountBefore) EXPECT_NE(MountIdAt(source->MountPoint()), mountBefore) << "unmounted and mounted again";
    EXPECT_EQ(OptionsAt(source->MountPoint()), before);
    source->Unmount();
  }
}

}  // namespace
}  // namespace velkora::testing
