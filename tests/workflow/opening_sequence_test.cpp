// The opening every window front end runs, with stand-in windows that record
// what they were asked and answer as each case says: the order of its steps
// and each way it ends.
#include "workflow/opening_sequence.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/device_text.h"
#include "session_fixtures.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

// What the user does in the selection windows. A window that is closed
// returns false; the rest select the first drive or the image file.
struct UserActions {
  bool closeSourceWindow = false;
  bool closeTargetWindow = false;
  // Runs once the target is chosen, before the pair is opened.
  std::function<void()> afterTargetChosen;
};

class StandInWindows final : public OpeningWindows {
 public:
  StandInWindows(UserActions user, std::string sourceImage) : user(std::move(user)), image_(std::move(sourceImage)) {}

  void ShowWarning(const TaskDialogText& text) override { calls.push_back("warning: " + text.caption); }
  void ShowFatalError(const std::string& text, const std::string& caption) override {
    calls.push_back("fatal " + caption + ": " + text);
  }
  void StartupChecksPassed() override { calls.push_back("checks passed"); }
  bool ChooseSource(CopySession& session) override {
    calls.push_back("source window over " + std::to_string(session.State().SourceCount) + " rows");
    if (user.closeSourceWindow) return false;
    EXPECT_TRUE(session.OpenSourceImage(image_));
    session.SelectSource(session.State().SourceCount);
    return true;
  }
  bool ChooseTarget(CopySession& session) override {
    calls.push_back("target window over " + std::to_string(session.State().TargetCount) + " rows");
    if (user.closeTargetWindow) return false;
    session.SelectTarget(1);
    if (user.afterTargetChosen) user.afterTargetChosen();
    return true;
  }
  void ShowEndpoints(const std::string& sourceText, const std::string& targetText) override {
    calls.push_back("endpoints");
    shownSource = sourceText;
    shownTarget = targetText;
  }

  std::vector<std::string> calls;
  std::string shownSource, shownTarget;
  UserActions user;

 private:
  std::string image_;
};

// Notes each listing among the windows' calls; the target list can fail as
// the system's does when a drive failed a question after answering the first.
class NotedLists final : public DriveServices {
 public:
  NotedLists(DriveServices& inner, std::vector<std::string>& calls) : inner_(inner), calls_(calls) {}
  Enumeration ListSourceDrives(EndpointState& state) override {
    calls_.push_back("list sources");
    return inner_.ListSourceDrives(state);
  }
  Enumeration ListTargetDrives(EndpointState& state) override {
    calls_.push_back("list targets");
    Enumeration listed = inner_.ListTargetDrives(state);
    if (targetListFails) listed.fatalError = EIO;
    return listed;
  }
  DriveOverview DescribeContents(const TDeviceTable& drive) override { return inner_.DescribeContents(drive); }
  Status ReserveDrive(uint32_t number, CopyLog& log) override { return inner_.ReserveDrive(number, log); }
  Status LockDiskVolumes(uint32_t number, CopyLog& log) override { return inner_.LockDiskVolumes(number, log); }
  std::vector<std::string> ReleaseLockedVolumes(CopyLog& log) override { return inner_.ReleaseLockedVolumes(log); }
  Status RereadPartitionTable(platform::FileHandle& target) override { return inner_.RereadPartitionTable(target); }
  bool IsDrivePresent(const TDeviceTable& entry) override { return inner_.IsDrivePresent(entry); }

  bool targetListFails = false;

 private:
  DriveServices& inner_;
  std::vector<std::string>& calls_;
};

// An image source (its name holding a tab) and one drive, played by a file.
struct Opening {
  explicit Opening(UserActions user = {})
      : drives({dir.File("drive.img")}), run(drives), windows(std::move(user), dir.File("source\t.img")) {
    EXPECT_TRUE(WritePatternFile(dir.File("source\t.img"), 4096));
    WriteFileBytes(dir.File("drive.img"), std::vector<uint8_t>(4096));
    auto noted = std::make_unique<NotedLists>(drives, windows.calls);
    lists = noted.get();
    run.session.UseDriveServices(std::move(noted));
  }
  OpeningEnd Run(const std::vector<std::string>& arguments = {}) {
    return RunOpeningSequence(run.session, run.log, arguments, windows);
  }

  TempDir dir;
  RecordingDrives drives;
  SessionRun run;
  StandInWindows windows;
  NotedLists* lists = nullptr;
};

const std::string kNotice = "warning: " + FirstReleaseNotice().caption;

TEST(OpeningSequence, ShowsTheNoticeChecksChoosesFromFreshListsOpensAndShowsTheEndpoints) {
  Opening opening;
  EXPECT_EQ(opening.Run({"--DEBUG"}), OpeningEnd::Ready);
  // One drive and the FILE row in each window.
  EXPECT_EQ(opening.windows.calls,
            (std::vector<std::string>{kNotice, "checks passed", "list sources", "source window over 2 rows",
                                      "list targets", "target window over 2 rows", "endpoints"}));
  EXPECT_TRUE(opening.run.log.Debug()) << "--debug in any case asks for the detail";
  CopySession& session = opening.run.session;
  EXPECT_TRUE(session.IsOpen());
  // The log head, then the endpoints' lines.
  ASSERT_GE(opening.run.view.lines.size(), 3u);
  EXPECT_EQ(opening.run.view.lines[1].rfind(ProductLine(), 0), 0u) << opening.run.view.lines[1];
  // A name is shown with its control characters escaped.
  EXPECT_EQ(opening.windows.shownSource, EscapeControlCharacters(session.SourceText()));
  EXPECT_NE(opening.windows.shownSource.find("source\\t.img"), std::string::npos) << opening.windows.shownSource;
  EXPECT_EQ(opening.windows.shownTarget, EscapeControlCharacters(session.TargetText()));
}

TEST(OpeningSequence, WithoutDebugAsTheFirstArgumentTheLogHasNoDetail) {
  Opening opening;
  EXPECT_EQ(opening.Run({"-platform", "--debug"}), OpeningEnd::Ready);
  EXPECT_FALSE(opening.run.log.Debug());
}

TEST(OpeningSequence, EachWayItEndsEarlyStopsThereAndOpensNothing) {
  struct Case {
    const char* name;
    UserActions user;
    bool targetListFails;
    OpeningEnd end;
    std::vector<std::string> calls;  // after the notice and the checks
  };
  const std::vector<Case> cases = {
      {"source window closed",
       {true, false, {}},
       false,
       OpeningEnd::Quit,
       {"list sources", "source window over 2 rows"}},
      {"target window closed",
       {false, true, {}},
       false,
       OpeningEnd::Quit,
       {"list sources", "source window over 2 rows", "list targets", "target window over 2 rows"}},
      {"target list failed",
       {},
       true,
       OpeningEnd::Failed,
       {"list sources", "source window over 2 rows", "list targets", "fatal Error: " + DeviceAccessErrorText(EIO)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Opening opening(c.user);
    opening.lists->targetListFails = c.targetListFails;
    EXPECT_EQ(opening.Run(), c.end);
    std::vector<std::string> expected = {kNotice, "checks passed"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(opening.windows.calls, expected);
    EXPECT_FALSE(opening.run.session.IsOpen());
  }
}

TEST(OpeningSequence, APairThatCannotBeOpenedEndsInTheFatalErrorAndNoEndpointsAreShown) {
  Opening opening;
  // The drive is unplugged between the choice and the opening.
  opening.windows.user.afterTargetChosen = [&opening] { std::remove(opening.dir.File("drive.img").c_str()); };
  EXPECT_EQ(opening.Run(), OpeningEnd::Failed);
  ASSERT_EQ(opening.windows.calls.size(), 7u);
  EXPECT_EQ(opening.windows.calls.back().rfind("fatal Error: ", 0), 0u) << opening.windows.calls.back();
  EXPECT_FALSE(opening.run.session.IsOpen());
}

}  // namespace
}  // namespace velkora::testing
