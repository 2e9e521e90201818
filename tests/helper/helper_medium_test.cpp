// What velkora-helper hands out and puts back: a drive opened for writing
// whose file systems come back only on the program's word that it wrote
// nothing, and a drive whose medium changed under its name, which gets
// nothing more.
#include <gtest/gtest.h>

#include <functional>

#include "drive_fixtures.h"
#include "helper/helper_session.h"
#include "helper_fixtures.h"
#include "platform/block_device.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

using std::chrono::seconds;

uint64_t DeviceOf(const std::string& path) { return platform::BlockDeviceNumberOfPath(path).value_or(0); }

std::optional<HelperProcess> Ready(const std::string& devicePath) {
  std::string why;
  std::optional<HelperProcess> helper = HelperProcess::Start(devicePath, &why);
  EXPECT_TRUE(helper) << why;
  if (helper) {
    EXPECT_TRUE(IsReply(ReadReply(helper->Socket()), HelperReplyKind::Ready)) << devicePath;
  }
  return helper;
}

bool IsDone(const std::optional<HelperReply>& reply) {
  return IsReply(reply, HelperReplyKind::Done) && reply->error == 0;
}

// The helper cannot see what the program wrote through the descriptor it
// handed out for writing: the file systems of that drive come back only when
// the program says it wrote nothing, never when the program ends without a
// word.
TEST(HelperRelease, ADriveHandedOutForWritingComesBackOnlyOnTheWordThatNothingWasWritten) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to start the helper";
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  enum class End { Release, ReleaseNothingWritten, ProgramEnds };
  struct Case {
    const char* what;
    HelperAccess access;
    End end;
    bool back;
  };
  const std::vector<Case> cases = {
      {"read, released", HelperAccess::Read, End::Release, true},
      {"read, the program ends", HelperAccess::Read, End::ProgramEnds, true},
      {"for writing, released with nothing written", HelperAccess::ReadWrite, End::ReleaseNothingWritten, true},
      {"for writing, released", HelperAccess::ReadWrite, End::Release, false},
      {"for writing, the program ends", HelperAccess::ReadWrite, End::ProgramEnds, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    std::optional<PartitionedDrive> drive = PartitionedDrive::Create(16 << 20, 8 << 20, "HELD", {"a.txt"}, &why);
    ASSERT_TRUE(drive) << why;
    ASSERT_TRUE(drive->Mount("ro", &why)) << why;
    std::optional<HelperProcess> helper = Ready(drive->Path());
    ASSERT_TRUE(helper);
    const uint64_t device = DeviceOf(drive->Path());
    ASSERT_TRUE(IsDone(Ask(helper->Socket(), MakeHelperRequest(HelperRequestKind::Lock, device))));
    platform::OwnedDescriptor opened;
    ASSERT_TRUE(IsDone(Ask(helper->Socket(), MakeHelperRequest(HelperRequestKind::Open, device, c.access), &opened)));
    EXPECT_TRUE(opened);
    if (c.end == End::ProgramEnds) {
      helper->LetGo();
      EXPECT_EQ(helper->WaitFor(seconds(30)), std::optional<int>(kHelperEnded));
    } else {
      const uint32_t flags = c.end == End::ReleaseNothingWritten ? kHelperNotWritten : 0;
      EXPECT_TRUE(IsDone(
          Ask(helper->Socket(), MakeHelperRequest(HelperRequestKind::Release, device, HelperAccess::None, flags))));
    }
    EXPECT_EQ(MountPointsOf(drive->Partition()),
              c.back ? std::vector<std::string>{drive->MountPoint()} : std::vector<std::string>{});
  }
}

// A loop device detached and attached to another file keeps its name and
// device number but is another medium, with another disk sequence number:
// the helper serves the medium it found at its start and refuses every
// request once that changed, ending the session.
TEST(HelperMedium, AnotherMediumUnderTheDrivesNameGetsNothing) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to start the helper";
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  WriteFileBytes(dir.File("allowed.img"), std::vector<uint8_t>(4 << 20, 0xa1));
  const std::vector<uint8_t> other(4 << 20, 0x0f);
  WriteFileBytes(dir.File("other.img"), other);
  const std::vector<std::pair<const char*, HelperRequest>> requests = {
      {"an open for reading", MakeHelperRequest(HelperRequestKind::Open, 0, HelperAccess::Read)},
      {"a reservation", MakeHelperRequest(HelperRequestKind::Reserve, 0)},
      {"a lock", MakeHelperRequest(HelperRequestKind::Lock, 0)},
  };
  for (auto [what, request] : requests) {
    SCOPED_TRACE(what);
    std::string why;
    std::optional<LoopDevice> loop = LoopDevice::Attach(dir.File("allowed.img"), {}, &why);
    ASSERT_TRUE(loop) << why;
    const std::string path = loop->Path();
    std::optional<HelperProcess> helper = Ready(path);
    ASSERT_TRUE(helper);
    ASSERT_TRUE(loop->Detach(&why)) << why;
    loop = LoopDevice::AttachAt(path, dir.File("other.img"), &why);
    ASSERT_TRUE(loop) << why;

    request.device = DeviceOf(path);
    platform::OwnedDescriptor handed;
    EXPECT_TRUE(IsReply(Ask(helper->Socket(), request, &handed), HelperReplyKind::Refused));
    EXPECT_FALSE(handed);
    EXPECT_EQ(helper->WaitFor(seconds(30)), std::optional<int>(kHelperRefused));
    int error = 0;
    EXPECT_TRUE(platform::DriveReservation::Take(path, &error)) << "nothing of the other medium is held";
    EXPECT_EQ(ReadFileBytes(dir.File("other.img")), other);
  }
}

}  // namespace
}  // namespace velkora::testing
