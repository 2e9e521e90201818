// What START does around the copy job: the confirmation, the locks, the
// partition re-read and the release, with drive services the test records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "session_fixtures.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

constexpr char kSourceLockLine[] =
    "Unable to lock source device. Make sure you do not have open files on this device and try again.";
// Unlike the source line, this one ends in a blank; the tests compare log lines exactly, so it has
// to stay.
constexpr char kTargetLockLine[] =
    "Unable to lock target device. Make sure you do not have open files on this device and try again. ";

// A pair chosen as the windows choose it. Drives are played by files, so the
// same files serve both kinds.
struct Pair {
  // A side that is an image passes an empty name, which keeps the numbering fixed: the source
  // drive is number 1 and the target drive number 2, whichever of them is present.
  Pair(bool sourceIsDrive, bool targetIsDrive, uint64_t sourceSize = 4096)
      : drives({sourceIsDrive ? dir.File("source.img") : "", targetIsDrive ? dir.File("target.img") : ""}),
        run(drives) {
    EXPECT_TRUE(WritePatternFile(dir.File("source.img"), sourceSize));
    CopySession& session = run.session;
    session.ListSourceDrives();
    if (sourceIsDrive) {
      session.SelectSource(1);
    } else {
      EXPECT_TRUE(session.OpenSourceImage(dir.File("source.img")));
      // The FILE row comes last in the table, so the count is also its position.
      session.SelectSource(session.State().SourceCount);
    }
    session.ListTargetDrives();
    if (targetIsDrive) {
      // Gives the drive the size of the source, filled with zeros; the lock failure test relies on
      // those zeros to see that nothing was written.
      WriteFileBytes(dir.File("target.img"), std::vector<uint8_t>(sourceSize));
      // The target drive is in row 1 either way: a source drive is left out of the target list,
      // and an empty name makes no row. Its device number is still 2.
      session.SelectTarget(1);
    } else {
      EXPECT_TRUE(session.NameTargetImage(dir.File("target.img")));
      session.SelectTarget(session.State().TargetCount);
    }
    run.Open();
  }

  StartOutcome Start() { return run.Start().outcome; }

  // The order of these members matters: drives is built from paths in dir, and run keeps a
  // reference to drives. Destruction runs backwards, so the session goes before the services and
  // the folder it uses.
  TempDir dir;
  RecordingDrives drives;
  SessionRun run;
};

TEST(StartCopy, ImageToImageLocksNothingAndCopiesWithoutAsking) {
  Pair pair(false, false);
  EXPECT_EQ(pair.Start(), StartOutcome::Completed);
  EXPECT_TRUE(pair.run.frontEnd.asked.empty());
  // Release is called even though nothing was reserved or locked, so drive services must accept it
  // with nothing to give back.
  EXPECT_EQ(pair.drives.calls, (std::vector<std::string>{"release"}));
  const auto lines = pair.run.view.lines;
  ASSERT_GE(lines.size(), 3u);
  // The first line is at index 0 because Open() has already dropped the lines of the log head.
  EXPECT_EQ(lines[0], "Locking device... ");
  EXPECT_EQ(lines[1], "Copying... ");
  EXPECT_EQ(lines.back(), "Task complete.");
  EXPECT_EQ(pair.run.frontEnd.runningChanges, (std::vector<bool>{true, false}));
}

TEST(StartCopy, DriveTargetIsConfirmedLockedReReadAndReleased) {
  Pair pair(true, true);
  EXPECT_EQ(pair.Start(), StartOutcome::Completed);
  ASSERT_EQ(pair.run.frontEnd.asked.size(), 1u);
  // The target is all zeros at this point, hence the answer that nothing on it could be
  // recognised.
  EXPECT_EQ(pair.run.frontEnd.asked[0], pair.run.session.TargetText() + "\n\n" + pair.dir.File("target.img") +
                                            " holds no partition table and no file system that could be recognised.");
  // Both drives are reserved before the first is locked, and the partition table is read again
  // before the volumes are released.
  EXPECT_EQ(pair.drives.calls,
            (std::vector<std::string>{"reserve 1", "reserve 2", "lock 1", "lock 2", "reread", "release"}));
  EXPECT_EQ(ReadFileBytes(pair.dir.File("target.img")), ReadFileBytes(pair.dir.File("source.img")));
}

TEST(StartCopy, DeclinedConfirmationLogsAndTouchesNothing) {
  Pair pair(false, true);
  pair.run.frontEnd.answer = false;
  EXPECT_EQ(pair.Start(), StartOutcome::NotConfirmed);
  // The question comes before everything else in Start: declining it leaves no log line, no call
  // to the drives and no change of the running state.
  EXPECT_TRUE(pair.run.view.lines.empty());
  EXPECT_TRUE(pair.drives.calls.empty());
  EXPECT_TRUE(pair.run.frontEnd.runningChanges.empty());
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
  // Drives are numbered from 1, so -1 makes no call fail. The failing call is itself recorded and
  // is the last of its kind: when drive 1 cannot be reserved, drive 2 is not tried and no lock is
  // attempted. The re-read and the release follow in each case.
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

// Verification reads the target back as a step of its own: Stop is enabled
// again for it, and a target that changed after the copy is caught at the
// mebibyte that changed.
TEST(StartCopy, VerificationCatchesATargetChangedAfterTheCopyAndCanBeStopped) {
  for (const bool targetIsDrive : {false, true}) {
    Pair pair(false, targetIsDrive, 20 << 20);
    // The copy pumps the view as well, so the hook waits for the "Verifying... " line; a byte
    // changed earlier could be overwritten by the copy. Later pumps write the same byte again,
    // which does no harm.
    pair.run.view.onPump = [&](int) {
      if (pair.run.view.lines.back() != "Verifying... ") return;
      const int fd = ::open(pair.dir.File("target.img").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      // Byte 5 of mebibyte 13, at 13,631,493. The log names the start of that mebibyte, 13 *
      // 1,048,576 = 13,631,488, not the byte itself.
      ASSERT_EQ(::pwrite(fd, "!", 1, (13 << 20) + 5), 1);
      ::close(fd);
    };
    const StartResult changed = pair.run.Start({.verify = true});
    // The outcome speaks for the copy alone: a mismatch leaves it Completed and shows in
    // verification.
    EXPECT_EQ(changed.outcome, StartOutcome::Completed);
    EXPECT_EQ(changed.verification, VerifyOutcome::Failed);
    EXPECT_EQ(pair.run.view.lines.back(), "Verify failed at offset 13,631,488");
    // One true and false pair for the copy, a second for the read-back.
    EXPECT_EQ(pair.run.frontEnd.runningChanges, (std::vector<bool>{true, false, true, false}));
  }

  Pair pair(false, false, 20 << 20);
  pair.run.view.onPump = [&](int) {
    if (pair.run.view.lines.back() == "Verifying... ") pair.run.view.stopRequest = true;
  };
  const StartResult stopped = pair.run.Start({.verify = true});
  EXPECT_EQ(stopped.outcome, StartOutcome::Completed);
  EXPECT_EQ(stopped.verification, VerifyOutcome::Cancelled);
  // 8,388,608 is 8 MiB of the 20, so the image has to be larger than that for a stop to fall
  // inside the verification.
  EXPECT_EQ(pair.run.view.lines.back(), "Verification cancelled at offset 8,388,608");
  // The request has been used up by the time Start returns, so it cannot stop a later run.
  EXPECT_FALSE(pair.run.view.stopRequest);
}

// A target file removed while it is read back is never called verified: the
// copy that looked whole kept nothing.
TEST(StartCopy, ATargetFileRemovedWhileItIsReadBackIsNotVerified) {
  Pair pair(false, false, 20 << 20);
  pair.run.view.onPump = [&](int) {
    // On Linux a removed file stays readable through a descriptor still open on it, so comparing
    // the bytes alone could succeed; the loss shows in the name or the link count. Removing it
    // again on later pumps just returns false.
    if (pair.run.view.lines.back() == "Verifying... ") std::filesystem::remove(pair.dir.File("target.img"));
  };
  const StartResult result = pair.run.Start({.verify = true});
  // A missing file weighs more than a mismatch, which leaves the outcome Completed: here the copy
  // itself counts as failed and holds no data.
  EXPECT_EQ(result.outcome, StartOutcome::Terminated);
  EXPECT_EQ(result.verification, VerifyOutcome::Failed);
  EXPECT_FALSE(result.targetHoldsData);
  EXPECT_EQ(pair.run.view.lines.back(),
            "The target file " + pair.dir.File("target.img") + " was removed during the copy: nothing was kept");
  EXPECT_TRUE(pair.run.view.LinesStartingWith("Verified").empty());
  EXPECT_FALSE(pair.run.session.Close()) << "nothing is left to call incomplete";
}

TEST(OpenCopyEndpoints, RefusesATargetThatIsTheSourceUnderAnotherName) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 4096));
  // A drive naming the source file through a link.
  std::filesystem::create_symlink(dir.File("source.img"), dir.File("alias"));
  // The link's path differs from the source's as text, so the drive stays in the target list and
  // comparing paths would not find the clash.
  RecordingDrives drives({dir.File("alias")});
  SessionRun run(drives);
  ASSERT_TRUE(run.session.OpenSourceImage(dir.File("source.img")));
  run.session.SelectSource(run.session.State().SourceCount);
  run.session.ListTargetDrives();
  run.session.SelectTarget(1);
  // Calls the session directly because SessionRun::Open fails the test when the pair cannot be
  // opened.
  const Status opened = run.session.Open(run.log);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.Error().text, "Error opening Target: the target is the source");
  EXPECT_FALSE(run.session.IsOpen());
}

TEST(OpenCopyEndpoints, CopiesTheFileThatWasChosenEvenWhenAnotherTakesItsName) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 8192, 1));
  ImageFilesOnly drives;
  SessionRun run(drives);
  ASSERT_TRUE(run.session.ChooseByPath(dir.File("source.img"), dir.File("target.img")));
  // Read before the rename: afterwards the same name leads to the other file, 16384 bytes instead
  // of 8192.
  const std::vector<uint8_t> chosen = ReadFileBytes(dir.File("source.img"));
  ASSERT_TRUE(WritePatternFile(dir.File("other.img"), 16384, 2));
  // The swap falls between choosing and opening, so an Open that simply looked the path up again
  // would copy the wrong file.
  std::filesystem::rename(dir.File("other.img"), dir.File("source.img"));

  run.Open();
  EXPECT_EQ(run.Start().outcome, StartOutcome::Completed);
  EXPECT_EQ(ReadFileBytes(dir.File("target.img")), chosen);
  // The longer file now under the name must not be taken for a source that grew.
  EXPECT_FALSE(run.session.ChangedSourceLength());
}

TEST(NameTargetImage, RefusesANewNameInTheDeviceFolderAsNoSuchDrive) {
  ImageFilesOnly drives;
  SessionRun run(drives);
  // The process id keeps the name apart from real devices and from other test runs at the same
  // time.
  const std::string typo = "/dev/velkora-test-sdx" + std::to_string(::getpid());
  const Status named = run.session.NameTargetImage(typo);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.Error().text, typo + ": no such drive");
  EXPECT_FALSE(std::filesystem::exists(typo));
}

// The target window's save dialog takes any name: one of a container that is
// only read would get a raw file that passes for the container.
TEST(NameTargetImage, RefusesTheNameOfAContainerThisBuildCannotWrite) {
  TempDir dir;
  ImageFilesOnly drives;
  SessionRun run(drives);
  const std::string name = dir.File("disk.img.bz2");
  const Status named = run.session.NameTargetImage(name);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.Error().text, name + ": this build cannot write bzip2-compressed images");
  EXPECT_FALSE(std::filesystem::exists(name));
  // Compression as such is not refused: a zstd name is accepted, so the answer depends on which
  // container the name stands for.
  EXPECT_TRUE(run.session.NameTargetImage(dir.File("disk.img.zst")));
}

}  // namespace
}  // namespace velkora::testing
