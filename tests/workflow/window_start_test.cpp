// What the windows report at the end of START: the incomplete target after
// Stop or a failed copy, and the file systems not mounted again, names escaped.
#include "workflow/window_start.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixtures.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

// A target chosen as the target window leaves it: a drive (played by a file)
// or a new image file, each with a tab in its name.
struct ChosenTarget {
  explicit ChosenTarget(bool drive) : drives({dir.File("drive\t.img")}), run(drives) {
    WriteFileBytes(dir.File("drive\t.img"), std::vector<uint8_t>(4096));
    EXPECT_TRUE(WritePatternFile(dir.File("source.img"), 4096));
    CopySession& session = run.session;
    session.ListSourceDrives();
    EXPECT_TRUE(session.OpenSourceImage(dir.File("source.img")));
    session.SelectSource(session.State().SourceCount);
    session.ListTargetDrives();
    if (drive) {
      session.SelectTarget(1);
    } else {
      EXPECT_TRUE(session.NameTargetImage(dir.File("image\t.img")));
      session.SelectTarget(session.State().TargetCount);
    }
  }

  TempDir dir;
  RecordingDrives drives;
  SessionRun run;
};

TEST(WindowStart, OnlyAStoppedOrFailedCopyThatLeftPartOfTheSourceIsReportedIncomplete) {
  struct Case {
    bool drive;
    StartOutcome outcome;
    bool targetHoldsData;
    bool reported;
  };
  const Case cases[] = {
      {true, StartOutcome::Cancelled, false, true},  // a drive's old content is gone either way
      {true, StartOutcome::Terminated, true, true},  //
      {true, StartOutcome::Completed, true, false},  //
      {true, StartOutcome::NotConfirmed, false, false}, {true, StartOutcome::LockFailed, false, false},
      {false, StartOutcome::Cancelled, true, true},     // an image file that got data
      {false, StartOutcome::Terminated, false, false},  // one that got nothing is removed
      {false, StartOutcome::Completed, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.drive ? "drive, outcome " : "file, outcome ") +
                 std::to_string(static_cast<int>(c.outcome)));
    ChosenTarget target(c.drive);
    StartResult result;
    result.outcome = c.outcome;
    result.targetHoldsData = c.targetHoldsData;
    const std::optional<std::string> text = IncompleteTargetReport(target.run.session, result);
    ASSERT_EQ(text.has_value(), c.reported);
    if (!text) continue;
    const std::string path = target.dir.File(c.drive ? "drive\\t.img" : "image\\t.img");
    EXPECT_EQ(*text, IncompleteTargetText(path));
  }
}

TEST(WindowStart, FileSystemsNotMountedAgainAreListedWithTheirNamesEscaped) {
  StartResult result;
  EXPECT_EQ(NotMountedAgainReport(result), std::nullopt);
  result.notMountedAgain = {"/dev/loop7p1 on /mnt/a\nb: busy"};
  const std::optional<TaskDialogText> report = NotMountedAgainReport(result);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->body, NotMountedAgain({"/dev/loop7p1 on /mnt/a\\nb: busy"}).body);
}

TEST(WindowStart, TheOptionsCarryTheVerifyChoiceAndTheDigestBesideASourceImage) {
  TempDir dir;
  ASSERT_TRUE(WritePatternFile(dir.File("disk.img"), 4096));
  RecordingDrives drives;
  SessionRun run(drives);
  run.session.ListSourceDrives();
  ASSERT_TRUE(run.session.OpenSourceImage(dir.File("disk.img")));
  run.session.SelectSource(run.session.State().SourceCount);
  EXPECT_FALSE(WindowStartOptions(run.session, true).sourceDigest);
  EXPECT_TRUE(WindowStartOptions(run.session, true).verify);
  EXPECT_FALSE(WindowStartOptions(run.session, false).verify);
  WriteFileBytes(dir.File("disk.img.sha256"), {});
  // A file beside it that names no digest for it is still given, for the copy to say so.
  EXPECT_TRUE(WindowStartOptions(run.session, false).sourceDigest);
}

}  // namespace
}  // namespace velkora::testing
