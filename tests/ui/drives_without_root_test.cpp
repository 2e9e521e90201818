// The windows of a user without root, on a real X server: the source window
// lists the drives from the device tree. Run as nobody under Xvfb by
// xvfb_drives_without_root.sh, which attaches the loop devices it names in
// VELKORA_EXPECTED_DRIVES (their files, as the MODEL column shows them).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QStatusBar>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "test_support.h"
#include "ui/program.h"
#include "ui_drive_selection.h"
#include "ui_fixtures.h"
#include "workflow/settings_store.h"

namespace velkora::testing {
namespace {

TEST(DrivesWithoutRoot, TheSourceWindowListsTheLoopDrivesOnARealXServer) {
  const char* expected = std::getenv("VELKORA_EXPECTED_DRIVES");
  if (!expected) GTEST_SKIP() << "run by xvfb_drives_without_root.sh";
  ASSERT_NE(::geteuid(), 0u) << "meant to run without root";
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
  ConfigFolder config;
  config.Store(AgreementKey(), "1");
  QueuedStandIn standIn;
  standIn.answers.push_back(QMessageBox::Ok);  // the first-release notice
  WhenShown shown;
  ui::Program program({});
  std::vector<std::string> models;
  std::string status;
  shown.On("FmChoose", [&](QWidget*) {
    Ui::DriveSelectionForm& form = program.chooseWindow.Form();
    for (int row = 1; row <= form.DriveList->topLevelItemCount(); ++row)
      models.push_back(RowTexts(form.DriveList, row).at(1));
    status = form.StatusBar->currentMessage().toStdString();
    PressKey(form.DriveList, Qt::Key_Escape);
  });
  program.Run();
  std::istringstream names(expected);
  for (std::string name; names >> name;)
    EXPECT_NE(std::find(models.begin(), models.end(), name), models.end()) << name << " is not listed";
  EXPECT_NE(status, "Disks found: 0");
}

// The windows of a user without root, started where no authentication agent
// runs and without a terminal, where polkit wants an administrator's password
// for the helper: opening the chosen drive fails, and the box says what is
// missing and what to do. Run by pkexec_without_agent.sh, as nobody, with the
// system's pkexec and a polkitd of its own; VELKORA_AGENTLESS_DRIVE is the
// loop device to choose and VELKORA_AGENTLESS_MODEL its file, as the MODEL
// column shows it.
TEST(DrivesWithoutRoot, WithoutAnAuthenticationAgentTheBoxSaysWhatIsMissingAndWhatToDo) {
  const char* drive = std::getenv("VELKORA_AGENTLESS_DRIVE");
  const char* model = std::getenv("VELKORA_AGENTLESS_MODEL");
  if (!drive || !model) GTEST_SKIP() << "run by pkexec_without_agent.sh";
  ASSERT_NE(::geteuid(), 0u) << "meant to run without root";
  ConfigFolder config;
  config.Store(AgreementKey(), "1");
  TempDir dir;
  QueuedStandIn standIn;
  standIn.answers.push_back(QMessageBox::Ok);  // the first-release notice
  standIn.answers.push_back(QMessageBox::Ok);  // the failure
  standIn.AnswerFile(dir.File("copy.imgc"), 2);
  WhenShown shown;
  ui::Program program({});
  bool listed = false;
  shown.On("FmChoose", [&](QWidget*) {
    Ui::DriveSelectionForm& form = program.chooseWindow.Form();
    for (int row = 1; row <= form.DriveList->topLevelItemCount(); ++row)
      if (RowTexts(form.DriveList, row).at(1) == model) {
        listed = true;
        ClickRow(form.DriveList, row);
      }
    Click(form.btContinue);
  });
  shown.On("fmSelectTarget", [&](QWidget*) {
    Ui::DriveSelectionForm& form = program.selectTargetWindow.Form();
    DoubleClickRow(form.DriveList, form.DriveList->topLevelItemCount());
    Click(form.btContinue);
  });
  EXPECT_EQ(program.Run(), 1);
  ASSERT_TRUE(listed) << model << " is not listed";
  ASSERT_EQ(standIn.boxes.size(), 2u);
  EXPECT_EQ(standIn.boxes[1].caption, "Error");
  EXPECT_EQ(standIn.boxes[1].text, std::string("Error opening Source: ") + drive +
                                       ": no authentication agent is running to ask for the administrator's "
                                       "password: run Velkorandimastrix from a desktop session (its agent asks) or "
                                       "velkora on a terminal (pkexec asks there), or run either as root");
}

}  // namespace
}  // namespace velkora::testing
