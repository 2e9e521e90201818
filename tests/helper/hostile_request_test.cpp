// What velkora-helper refuses: drives it must not serve, and requests that
// are malformed, of the wrong size or out of turn. Each is refused, the
// helper ends, and the drive's file system is mounted as before with no
// reservation left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "devices/drive_catalog.h"
#include "drive_fixtures.h"
#include "helper/helper_session.h"
#include "helper_fixtures.h"
#include "platform/block_device.h"
#include "platform/mounts.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

using std::chrono::seconds;

// Joins the device number and the mount options into one text, so that a comparison notices
// another device on the same folder as well as a file system that came back with other options.
// The first entry of the mount table for the folder counts.
std::string MountState(const std::string& point) {
  for (const platform::MountEntry& mount : platform::ReadMountTable())
    if (mount.mountPoint == point) return platform::DeviceNumberText(mount.device) + " " + mount.mountOptions;
  return "(not mounted)";
}

// The disk the running system's root lives on, when it is a drive of the list.
std::optional<std::string> SystemDiskPath() {
  const platform::Sysfs sysfs;
  for (const platform::MountEntry& mount : platform::ReadMountTable()) {
    if (mount.mountPoint != "/") continue;
    const std::optional<std::string> name = BlockDeviceName(sysfs, mount.device);
    // A root without a block device name, or without a disk below it, gives nothing, and the tests
    // then leave out their system disk case. Of several disks the first is taken.
    if (!name) return std::nullopt;
    const std::vector<std::string> disks = DisksUnder(sysfs, *name);
    if (disks.empty()) return std::nullopt;
    return DrivePath(disks.front());
  }
  return std::nullopt;
}

// A path whose device number cannot be read gives 0, which then goes into the request as it is.
uint64_t DeviceOf(const std::string& path) { return platform::BlockDeviceNumberOfPath(path).value_or(0); }

// Gives each test a fresh partitioned loop drive with a mounted file system and remembers how it
// was mounted. A skip or a failed assertion in SetUp keeps the test body from running, so the
// bodies use drive without checking it.
class HostileRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to start the helper";
    if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
    std::string why;
    drive = PartitionedDrive::Create(32 << 20, 16 << 20, "HELD", {"kept.txt"}, &why);
    ASSERT_TRUE(drive) << why;
    // The options differ from a plain mount on purpose: a file system put back without ro or nodev
    // no longer matches the recorded state.
    ASSERT_TRUE(drive->Mount("ro,nodev", &why)) << why;
    mounted = MountState(drive->MountPoint());
  }
  // Nothing of the refused session is left: the file system is mounted as
  // before and the drive can be reserved by anyone.
  void ExpectNothingChanged(const std::string& what) {
    EXPECT_EQ(MountState(drive->MountPoint()), mounted) << what;
    int error = 0;
    // The helper must have ended before this, or its own reservation could still be in the way.
    // The one taken here is a temporary and is gone after the statement, so a loop can start the
    // next helper on the same drive.
    EXPECT_TRUE(platform::DriveReservation::Take(drive->Path(), &error)) << what << ": " << std::strerror(error);
  }
  // Reads the helper's greeting off the line, so that the next reply belongs to the first request.
  // A wrong greeting is recorded as a failure but the helper is still returned; callers check just
  // for a missing one.
  std::optional<HelperProcess> Ready(const std::string& devicePath) {
    std::optional<HelperProcess> helper = HelperProcess::Start(devicePath);
    EXPECT_TRUE(helper);
    if (helper) {
      EXPECT_TRUE(IsReply(ReadReply(helper->Socket()), HelperReplyKind::Ready)) << devicePath;
    }
    return helper;
  }

  std::optional<PartitionedDrive> drive;
  // The mount state right after SetUp mounted the drive, which ExpectNothingChanged compares with.
  std::string mounted;
};

// Starts one helper per path and sends it nothing: the refusal has to be its very first reply, in
// the place of Ready, followed by its exit with kHelperRefused. The state of the fixture's drive
// is checked after every case, also when the path named something else.
TEST_F(HostileRequests, OnlyAWholeDriveOfItsOwnListThatTheSystemDoesNotRunFromIsServed) {
  TempDir dir;
  WriteFileBytes(dir.File("file.img"), std::vector<uint8_t>(1 << 20));
  // The link leads to a drive that would be served under its own path, so the case shows that the
  // name itself has to match.
  std::filesystem::create_symlink(drive->Path(), dir.File("link-to-drive"));
  struct Case {
    std::string what, path;
  };
  std::vector<Case> cases = {
      {"a partition", drive->Partition()},
      {"a regular file", dir.File("file.img")},
      {"another name of the drive", dir.File("link-to-drive")},
      {"a drive that is not there", "/dev/velkora-no-such-drive"},
  };
  if (std::optional<std::string> system = SystemDiskPath()) cases.push_back({"the system disk", *system});
  // Swap in use cannot be let go of: a drive that holds it is never served.
  WriteFileBytes(dir.File("swap.img"), std::vector<uint8_t>(8 << 20));
  std::string why;
  std::optional<LoopDevice> swap = LoopDevice::Attach(dir.File("swap.img"), {}, &why);
  ASSERT_TRUE(swap) << why;
  // mkswap has to write the swap area before swapon accepts it. If either command fails, the case
  // is left out and the test goes on without it.
  const bool swapOn = RunCommand({"mkswap", swap->Path()}).Ok() && RunCommand({"swapon", swap->Path()}).Ok();
  if (swapOn) cases.push_back({"a drive with active swap", swap->Path()});
  for (const Case& c : cases) {
    std::optional<HelperProcess> helper = HelperProcess::Start(c.path);
    ASSERT_TRUE(helper) << c.what;
    EXPECT_TRUE(IsReply(ReadReply(helper->Socket()), HelperReplyKind::Refused)) << c.what;
    EXPECT_EQ(helper->WaitFor(seconds(30)), std::optional<int>(kHelperRefused)) << c.what;
    ExpectNothingChanged(c.what);
  }
  // The swap area is switched off while the loop device under it is still attached; the kernel
  // keeps a device in use as long as it swaps to it.
  if (swapOn) {
    EXPECT_TRUE(RunCommand({"swapoff", swap->Path()}).Ok()) << "the swap area is still in use";
  }
}

// Runs a table of message sequences, each against a new helper because a refusal ends the session.
// The answers to earlier messages are read but not checked; the answer to the last one must be
// Refused.
TEST_F(HostileRequests, RequestsForOtherDevicesOfTheWrongSizeMalformedOrOutOfTurnEndTheSession) {
  const uint64_t device = DeviceOf(drive->Path());
  const auto request = [device](HelperRequestKind kind) { return MakeHelperRequest(kind, device); };
  // What each case sends after the helper said Ready; the last message must be refused.
  using Sender = std::function<void(platform::MessageSocket&)>;
  // Keeps its own copy of the message, so the sender can run later from the table. The result of
  // Send is ignored because the case is judged by the helper's reply.
  const auto send = [](HelperRequest message) {
    return [message](platform::MessageSocket& socket) { (void)socket.Send(&message, sizeof message); };
  };
  // Copies as much of a well-formed request as fits into a zeroed buffer. One byte less than the
  // request cuts off its last byte, one byte more adds a zero after it, and 64 << 10 gives 65536
  // bytes that begin with the request.
  const auto sendBytes = [](size_t size) {
    return [size](platform::MessageSocket& socket) {
      std::vector<uint8_t> bytes(size);
      const HelperRequest valid = MakeHelperRequest(HelperRequestKind::Release, 0);
      std::memcpy(bytes.data(), &valid, std::min(size, sizeof valid));
      (void)socket.Send(bytes.data(), bytes.size());
    };
  };
  // These start as a reservation of the right drive and differ from it in a single field.
  HelperRequest unknownKind = request(HelperRequestKind::Reserve);
  unknownKind.kind = 9;
  HelperRequest wrongMagic = request(HelperRequestKind::Reserve);
  // Flipping one bit gives a wrong value whatever the right one is.
  wrongMagic.magic ^= 1;
  HelperRequest unknownFlag = request(HelperRequestKind::Reserve);
  unknownFlag.flags = 2;
  const HelperRequest openWithoutAccess = request(HelperRequestKind::Open);
  struct Case {
    std::string what;
    std::vector<Sender> messages;
  };
  // A case with two messages first brings the helper into a state: in "a second lock" the first
  // Lock is answered with Done and the second, though the same bytes, must be refused.
  std::vector<Case> cases = {
      {"a partition's device number", {send(MakeHelperRequest(HelperRequestKind::Lock, DeviceOf(drive->Partition())))}},
      {"a device number not listed", {send(MakeHelperRequest(HelperRequestKind::Reserve, makedev(7, 1048575)))}},
      {"a release without a lock", {send(request(HelperRequestKind::Release))}},
      {"a partition table re-read without a lock", {send(request(HelperRequestKind::RereadPartitionTable))}},
      {"a second lock", {send(request(HelperRequestKind::Lock)), send(request(HelperRequestKind::Lock))}},
      {"a truncated message", {sendBytes(sizeof(HelperRequest) - 1)}},
      {"an oversized message", {sendBytes(sizeof(HelperRequest) + 1)}},
      {"a large message", {sendBytes(64 << 10)}},
      {"an unknown kind", {send(unknownKind)}},
      {"a wrong magic", {send(wrongMagic)}},
      {"an unknown flag", {send(unknownFlag)}},
      {"an open without an access", {send(openWithoutAccess)}},
      {"an open for writing without a lock",
       {send(MakeHelperRequest(HelperRequestKind::Open, device, HelperAccess::ReadWrite))}},
      {"an open for writing with a reservation alone",
       {send(request(HelperRequestKind::Reserve)),
        send(MakeHelperRequest(HelperRequestKind::Open, device, HelperAccess::ReadWrite))}},
      {"a release that says nothing was written, without a reservation",
       {send(MakeHelperRequest(HelperRequestKind::Release, device, HelperAccess::None, kHelperNotWritten))}},
      {"a lock that says nothing was written",
       {send(MakeHelperRequest(HelperRequestKind::Lock, device, HelperAccess::None, kHelperNotWritten))}},
      {"a message that carries a descriptor", {[&](platform::MessageSocket& socket) {
         // The request is a proper reservation; what is wrong is the descriptor sent along with
         // it. The socket's own descriptor serves because it is one that is surely open.
         const HelperRequest reserve = request(HelperRequestKind::Reserve);
         (void)socket.Send(&reserve, sizeof reserve, socket.Descriptor());
       }}},
  };
  if (std::optional<std::string> system = SystemDiskPath())
    cases.push_back({"the system disk's device number",
                     {send(MakeHelperRequest(HelperRequestKind::Open, DeviceOf(*system), HelperAccess::ReadWrite))}});
  for (const Case& c : cases) {
    std::optional<HelperProcess> helper = Ready(drive->Path());
    ASSERT_TRUE(helper) << c.what;
    std::optional<HelperReply> last;
    for (const Sender& message : c.messages) {
      message(helper->Socket());
      // Reads up to the final answer before the next message goes out, so that answers and
      // messages stay in step. If the line ends early, last is empty, and the check after the loop
      // fails.
      do {
        last = ReadReply(helper->Socket());
      } while (last && !IsReply(last, HelperReplyKind::Done) && !IsReply(last, HelperReplyKind::Refused));
    }
    EXPECT_TRUE(IsReply(last, HelperReplyKind::Refused)) << c.what;
    // Waiting for the exit also makes sure that the helper has finished cleaning up before the
    // drive is looked at.
    EXPECT_EQ(helper->WaitFor(seconds(30)), std::optional<int>(kHelperRefused)) << c.what;
    ExpectNothingChanged(c.what);
  }
}

TEST_F(HostileRequests, ASecondProgramCannotTakeADriveAHelperHoldsNorChangeAnything) {
  std::optional<HelperProcess> first = Ready(drive->Path());
  // Both helpers can be ready for the same drive at once: starting reserves nothing, and the
  // conflict arises with the first Reserve or Lock.
  std::optional<HelperProcess> second = Ready(drive->Path());
  ASSERT_TRUE(first && second);
  const uint64_t device = DeviceOf(drive->Path());
  const std::optional<HelperReply> locked = Ask(first->Socket(), MakeHelperRequest(HelperRequestKind::Lock, device));
  ASSERT_TRUE(IsReply(locked, HelperReplyKind::Done) && locked->error == 0) << (locked ? TextOf(*locked) : "");
  EXPECT_EQ(MountState(drive->MountPoint()), "(not mounted)");

  for (HelperRequestKind kind : {HelperRequestKind::Reserve, HelperRequestKind::Lock}) {
    const std::optional<HelperReply> refused = Ask(second->Socket(), MakeHelperRequest(kind, device));
    // A busy drive is a failed request and not a forbidden one: the answer is Done with EBUSY, and
    // the session stays open, so the loop can ask the same helper again.
    ASSERT_TRUE(IsReply(refused, HelperReplyKind::Done));
    EXPECT_EQ(refused->error, EBUSY) << TextOf(*refused);
    EXPECT_EQ(refused->holds, 0u);
  }
  // Its end changes nothing of what the first holds.
  second->LetGo();
  EXPECT_EQ(second->WaitFor(seconds(30)), std::optional<int>(kHelperEnded));
  EXPECT_EQ(MountState(drive->MountPoint()), "(not mounted)");

  const std::optional<HelperReply> released =
      Ask(first->Socket(), MakeHelperRequest(HelperRequestKind::Release, device));
  EXPECT_TRUE(IsReply(released, HelperReplyKind::Done) && released->error == 0 && released->holds == 0);
  // The file system is back as soon as the release is answered, while the first helper still runs.
  EXPECT_EQ(MountState(drive->MountPoint()), mounted);
  first->LetGo();
  EXPECT_EQ(first->WaitFor(seconds(30)), std::optional<int>(kHelperEnded));
  ExpectNothingChanged("after the first program let go");
}

TEST_F(HostileRequests, SigtermOrCtrlCAtTheTerminalLeaveNothingUnmounted) {
  std::optional<HelperProcess> helper = Ready(drive->Path());
  ASSERT_TRUE(helper);
  const uint64_t device = DeviceOf(drive->Path());
  const std::optional<HelperReply> locked = Ask(helper->Socket(), MakeHelperRequest(HelperRequestKind::Lock, device));
  ASSERT_TRUE(IsReply(locked, HelperReplyKind::Done) && locked->error == 0);
  // The terminal's signals reach the whole foreground group; the helper stays for its release.
  helper->Signal(SIGINT);
  helper->Signal(SIGHUP);
  // Nothing returned means the helper was still running after 200 milliseconds; an exit with any
  // status would give a value here.
  EXPECT_FALSE(helper->WaitFor(std::chrono::milliseconds(200)));
  EXPECT_EQ(MountState(drive->MountPoint()), "(not mounted)");
  helper->Signal(SIGTERM);
  // Had the signal simply killed the helper, WaitFor would give 128 + 15 = 143; kHelperEnded shows
  // that it ended by its own exit.
  EXPECT_EQ(helper->WaitFor(seconds(30)), std::optional<int>(kHelperEnded));
  ExpectNothingChanged("after SIGTERM");
}

// The helper mounts a file system again only onto the folder it came off,
// reached without links: a link or another folder that the owner of a folder
// on the way put in its place while the drive was locked gets nothing, and
// the release's answer says so.
TEST(HelperMountPoint, AFileSystemGoesBackOnlyOntoTheSameFolderReachedWithoutLinks) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to start the helper";
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  for (const auto& [what, change] : EveryPointChange()) {
    SCOPED_TRACE(what);
    std::string why;
    std::optional<StickInUsersFolder> mounted = StickInUsersFolder::Mount(&why);
    ASSERT_TRUE(mounted) << why;
    // These refer into mounted, which therefore has to live until the end of the round.
    std::optional<PartitionedDrive>& stick = mounted->stick;
    std::optional<UsersMountPoint>& point = mounted->point;
    std::optional<HelperProcess> helper = HelperProcess::Start(stick->Path(), &why);
    ASSERT_TRUE(helper) << why;
    ASSERT_TRUE(IsReply(ReadReply(helper->Socket()), HelperReplyKind::Ready));
    const uint64_t device = DeviceOf(stick->Path());
    const std::optional<HelperReply> locked = Ask(helper->Socket(), MakeHelperRequest(HelperRequestKind::Lock, device));
    ASSERT_TRUE(IsReply(locked, HelperReplyKind::Done) && locked->error == 0);
    EXPECT_TRUE(MountPointsOf(stick->Partition()).empty());

    // The folder is changed between the lock and the release, while nothing is mounted on it.
    EXPECT_TRUE(point->Change(change, &why)) << why;
    const HelperRequest release = MakeHelperRequest(HelperRequestKind::Release, device);
    // Sent by hand because Ask drops the replies that come before Done, and the NotMountedAgain
    // messages are what this test collects.
    ASSERT_EQ(helper->Socket().Send(&release, sizeof release), 0);
    std::vector<std::string> notBack;
    std::optional<HelperReply> reply;
    while ((reply = ReadReply(helper->Socket())) && IsReply(reply, HelperReplyKind::NotMountedAgain))
      notBack.push_back(TextOf(*reply));
    // A file system that stays unmounted does not turn the release into a refusal: it is reported
    // first, and Done still follows.
    EXPECT_TRUE(IsReply(reply, HelperReplyKind::Done));

    // The round without a change is the control: it shows that the file system does come back when
    // the folder is the same.
    if (change == PointChange::None) {
      EXPECT_EQ(notBack, std::vector<std::string>{});
      EXPECT_EQ(MountPointsOf(stick->Partition()), std::vector<std::string>{point->Path()});
    } else {
      EXPECT_EQ(notBack, std::vector<std::string>{stick->Partition() + " could not be mounted again on " +
                                                  point->Path() + ": the mount point was replaced"});
      // Beyond the message, the partition must not be mounted anywhere, neither on the replacement
      // nor where a link leads.
      EXPECT_EQ(MountPointsOf(stick->Partition()), std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace velkora::testing
