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

}  // namespace
}  // namespace velkora::testing
