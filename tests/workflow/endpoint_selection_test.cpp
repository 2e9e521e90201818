// The selection windows' decisions that every front end shares: which entry
// Continue takes or refuses, and where the image dialogs start.
#include "workflow/endpoint_selection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "session_fixtures.h"
#include "test_support.h"

namespace velkora::testing {
namespace {

// A window that records what it is asked to do, with the row the test selects
// and the file its dialog answers with.
class RecordingWindow final : public SelectionWindowOps {
 public:
  void FillRows(const TDeviceTableArray&, int64_t count) override { rows = static_cast<int>(count); }
  void SetRow(int position, const ListRow&) override { calls.push_back("row " + std::to_string(position)); }
  void SetStatusText(const std::string& text) override { calls.push_back(text); }
  int RowCount() const override { return rows; }
  int SelectedPosition() const override { return selected; }
  void SelectPosition(int position) override { selected = position; }
  void EnableContinue(bool enabled) override { calls.push_back(enabled ? "enable" : "disable"); }
  void RefuseTooSmall() override { calls.push_back("too small"); }
  void ShowWarning(const TaskDialogText& text) override { calls.push_back("warning " + text.title); }
  std::optional<ImageDialogChoice> RunImageDialog(const ImageDialogStart& start) override {
    starts.push_back(start);
    return answer;
  }
  void Choose() override { calls.push_back("chosen"); }

  int rows = 0;
  int selected = 0;
  std::optional<ImageDialogChoice> answer;
  std::vector<std::string> calls;
  std::vector<ImageDialogStart> starts;
};

// Two drives, the second without sectors, before the FILE row; the settings in a
// folder of the test's own.
class EndpointSelection : public ::testing::Test {
 protected:
  EndpointSelection() : drives({dir.File("drive1"), dir.File("drive2")}), run(drives) {
    ::setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    drives.emptyDrive = 2;
    run.session.ListSourceDrives();
    // The FILE row as the source leaves every drive in the target list.
    run.session.SelectSource(run.session.State().SourceCount);
    run.session.ListTargetDrives();
  }
  ~EndpointSelection() override { ::unsetenv("XDG_CONFIG_HOME"); }

  TempDir dir;
  RecordingDrives drives;
  SessionRun run;
  RecordingWindow window;
};

TEST_F(EndpointSelection, ContinueTakesOnlyASelectedEntryOfOneSectorOrMore) {
  struct Case {
    bool source;
    int selected;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {true, 0, {}},             // nothing selected: nothing happens
      {true, 1, {"chosen"}},     //
      {true, 2, {"too small"}},  // an empty drive
      {true, 3, {"too small"}},  // the FILE row before an image is opened
      {false, 0, {}},
      {false, 1, {"chosen"}},
      {false, 2, {"too small"}},
      {false, 3, {"too small"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source ? "source " : "target ") + std::to_string(c.selected));
    run.session.SelectSource(0);
    run.session.SelectTarget(0);
    window.calls.clear();
    window.selected = c.selected;
    c.source ? ContinueWithSource(window, run.session) : ContinueWithTarget(window, run.session);
    EXPECT_EQ(window.calls, c.calls);
    const bool chosen = !c.calls.empty() && c.calls.back() == "chosen";
    EXPECT_EQ(c.source ? run.session.State().SelectedSource : run.session.State().SelectedTarget,
              chosen ? c.selected : 0);
  }
}

TEST_F(EndpointSelection, AnOpenedImageIsTakenAndItsDialogStartsWhereItEndedLastTime) {
  const std::string folder = dir.File("images");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_TRUE(WritePatternFile(folder + "/source.img", 4096));
  window.answer = ImageDialogChoice{folder + "/source.img", 2};
  OpenSourceImageRow(window, run.session, 3);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"row 3", "enable"}));
  window.selected = 3;
  ContinueWithSource(window, run.session);
  EXPECT_EQ(run.session.State().SelectedSource, 3);

  window.answer.reset();
  OpenSourceImageRow(window, run.session, 3);
  ASSERT_EQ(window.starts.size(), 2u);
  EXPECT_EQ(window.starts[0].filterIndex, 3);  // all files, the first time
  EXPECT_EQ(window.starts[1].filterIndex, 2);
  EXPECT_EQ(window.starts[1].folder, folder);
}

}  // namespace
}  // namespace velkora::testing
