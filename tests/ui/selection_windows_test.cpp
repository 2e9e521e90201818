// The source and target windows on hand-filled tables, driven by real mouse
// and key input, with boxes and file dialogs answered by the stand-in.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>
#include <filesystem>

#include "common/device_text.h"
#include "devices/drive_services.h"
#include "ui/selection_windows.h"
#include "ui_drive_selection.h"
#include "ui_fixtures.h"
#include "workflow/copy_session.h"
#include "workflow/settings_store.h"

namespace velkora::testing {
namespace {

constexpr int kBusSata = 11;
// Both file dialogs offer the image files of the two formats of the program's own.
const QStringList kImageFilters = {"Raw image (dd image) (*.img)", "Compressed image (*.imgc)", "All Files (*)"};

// A table of count drives, then the FILE entry. Drive paths name nothing:
// the windows never open them.
void FillTable(TDeviceTableArray& table, int64_t& count, int drives) {
  // Index 0 stays untouched: drive i sits at index i, the same number as its row in the window.
  // With drives = 2 the entries are 1 and 2, the FILE entry is 3 and count is 3.
  for (int i = 1; i <= drives; ++i) {
    TDeviceTable& entry = table.At(i);
    entry = TDeviceTable{};
    entry.DevicePath = "/nonexistent/drive" + std::to_string(i);
    entry.DeviceNumber = static_cast<uint32_t>(i);
    // The model name has blanks, a tab and a line break around it to be trimmed away. Drive 1 has
    // 512-byte sectors and the later ones 4096, so drive 2 comes to 2000000 * 4096 = 8,192,000,000
    // bytes.
    entry.IdentifyData = {" \tDisk " + std::to_string(i) + " \n",
                          "FW" + std::to_string(i),
                          "SN" + std::to_string(i),
                          1000000 * i,
                          i == 1 ? 512 : 4096,
                          kBusSata,
                          256,
                          false,
                          0};
  }
  table.At(drives + 1) = FileEntry();
  count = drives + 1;
}

// Lists the hand-filled drives; `edit` may change them once they are listed.
class HandFilledDrives final : public ImageFilesOnly {
 public:
  HandFilledDrives(int drives, std::function<void(TDeviceTableArray&)> edit) : drives_(drives), edit_(edit) {}
  Enumeration ListSourceDrives(EndpointState& state) override { return List(state.SourceTable, state.SourceCount); }
  Enumeration ListTargetDrives(EndpointState& state) override { return List(state.TargetTable, state.TargetCount); }

 private:
  // Fills the table afresh on each call and runs edit last, so that its changes are not
  // overwritten. The result carries the number of drives alone, while count also includes the FILE
  // entry.
  Enumeration List(TDeviceTableArray& table, int64_t& count) {
    FillTable(table, count, drives_);
    // An empty std::function, from the default {} or from nullptr, tests false; calling it would
    // throw std::bad_function_call.
    if (edit_) edit_(table);
    return {drives_};
  }
  int drives_;
  std::function<void(TDeviceTableArray&)> edit_;
};

std::unique_ptr<CopySession> SourceSession(int drives, std::function<void(TDeviceTableArray&)> edit = {}) {
  auto session = std::make_unique<CopySession>(std::make_unique<HandFilledDrives>(drives, edit));
  session->ListSourceDrives();
  return session;
}

std::unique_ptr<CopySession> TargetSession(int drives) {
  auto session = std::make_unique<CopySession>(std::make_unique<HandFilledDrives>(drives, nullptr));
  session->ListTargetDrives();
  return session;
}

// ChooseSource and ChooseTarget return only once their window is left, so RunSource and RunTarget
// queue the action first and it runs inside that call. The action must therefore end by leaving
// the window or by a Continue that is accepted, or the test would not get past the call. Lambdas
// may capture the test's locals by reference, as these outlive the call.
class SelectionWindows : public ::testing::Test {
 protected:
  // Runs the window; the action runs once it is shown.
  bool RunSource(CopySession& session, std::function<void(Ui::DriveSelectionForm&)> action) {
    // The name must equal the window's object name, or the action would not run. An action is used
    // up by one showing, so each run registers its own.
    shown.On("FmChoose", [this, action](QWidget*) { action(source.Form()); });
    return source.ChooseSource(session);
  }
  bool RunTarget(CopySession& session, std::function<void(Ui::DriveSelectionForm&)> action) {
    shown.On("fmSelectTarget", [this, action](QWidget*) { action(target.Form()); });
    return target.ChooseTarget(session);
  }
  // Gives the row counted from 1, to match the tables, and 0 when nothing is selected;
  // indexOfTopLevelItem counts from 0.
  static int Selected(Ui::DriveSelectionForm& form) {
    const auto items = form.DriveList->selectedItems();
    return items.isEmpty() ? 0 : form.DriveList->indexOfTopLevelItem(items.first()) + 1;
  }
  // Leaves the window as Escape in the list does.
  static void Leave(Ui::DriveSelectionForm& form) { PressKey(form.DriveList, Qt::Key_Escape); }

  // Members are built from here down and destroyed in reverse, so the settings folder is in place
  // before the windows are built and goes after them. target takes source in its constructor and
  // must stay below it.
  ConfigFolder config;
  QueuedStandIn standIn;
  WhenShown shown;
  TempDir dir;
  ui::TFmChoose source;
  ui::TfmSelectTarget target{source};
};

TEST_F(SelectionWindows, SourceRowsShowDrivesTrimmedWithTheirOwnSectorSizeAndTheFileRowHint) {
  auto session = SourceSession(2);
  RunSource(*session, [&](Ui::DriveSelectionForm& form) {
    // 1000000 sectors of 512 bytes give 512,000,000 bytes; the name arrives as " \tDisk 1 \n" from
    // FillTable and must show without its blanks.
    EXPECT_EQ(RowTexts(form.DriveList, 1),
              (std::vector<std::string>{"SATA", "Disk 1", "FW1", "SN1", "1,000,000", SizeToText(1000000LL * 512)}));
    // The capacity counts the drive's own sector size, not 512.
    EXPECT_EQ(RowTexts(form.DriveList, 2)[5], SizeToText(2000000LL * 4096));
    EXPECT_EQ(RowTexts(form.DriveList, 3),
              (std::vector<std::string>{"FILE", "Double-click to open file", "", "", "", ""}));
    EXPECT_EQ(form.StatusBar->currentMessage().toStdString(), "Disks found: 2");
    Leave(form);
  });
}

TEST_F(SelectionWindows, SourceSelectsTheLastDriveOrTheRememberedRow) {
  struct Case {
    int drives;
    std::optional<std::string> remembered;
    int selected;
  };
  // Without a remembered row the last drive is selected, and with no drives the FILE row, 1. With
  // two drives there are three rows, so " 3" is accepted, leading blank included, and picks the
  // FILE row. 4, 0 and -1 lie outside 1 to 3, "x" is no number, "1\n" has a trailing character and
  // 99999999999 is far too large; these fall back to drive 2.
  const std::vector<Case> cases = {
      {2, std::nullopt, 2}, {0, std::nullopt, 1}, {2, "1", 1}, {2, " 3", 3},  {2, "4", 2},
      {2, "0", 2},          {2, "-1", 2},         {2, "x", 2}, {2, "1\n", 2}, {2, "99999999999", 2},
  };
  for (const Case& c : cases) {
    // The settings folder lasts for the whole test, so the cases with nothing remembered must stay
    // first: after one Store, a later case without a value would still find the earlier one.
    if (c.remembered) config.Store("sourcedisk.index", *c.remembered);
    auto session = SourceSession(c.drives);
    // -1 is a value Selected cannot return, so a run in which the action never happened fails the
    // comparison.
    int selected = -1;
    bool continueEnabled = false;
    EXPECT_FALSE(RunSource(*session, [&](Ui::DriveSelectionForm& form) {
      selected = Selected(form);
      continueEnabled = form.btContinue->isEnabled();
      Leave(form);
    }));
    EXPECT_EQ(selected, c.selected) << c.remembered.value_or("(none)");
    EXPECT_TRUE(continueEnabled);
    EXPECT_EQ(config.Stored("sourcedisk.index"), c.remembered) << "Escape writes nothing";
  }
}

TEST_F(SelectionWindows, SourceOpensAProbedImageAndRemembersItsFolderFilterRowAndFile) {
  const std::string image = dir.File("disk.img");
  ASSERT_TRUE(WritePatternFile(image, 1 << 20));
  standIn.AnswerFile(image, 1);
  auto session = SourceSession(0);
  EXPECT_TRUE(RunSource(*session, [&](Ui::DriveSelectionForm& form) {
    DoubleClickRow(form.DriveList, 1);
    // The file holds 1 << 20 = 1048576 bytes, which is 2048 sectors of 512.
    EXPECT_EQ(RowTexts(form.DriveList, 1),
              (std::vector<std::string>{"FILE", "RAW disk.img", "", "", "2048", SizeToText(1 << 20)}));
    Click(form.btContinue);
  }));
  ASSERT_EQ(standIn.requests.size(), 1u);
  EXPECT_FALSE(standIn.requests[0].save);
  EXPECT_EQ(standIn.requests[0].filterIndex, 3);
  EXPECT_EQ(standIn.requests[0].nameFilters,
            QStringList(kImageFilters) << "Downloaded image (*.img.gz *.img.xz *.img.zst *.img.bz2 *.zip *.img.lz4)");
  EXPECT_EQ(session->State().SelectedSource, 1);
  EXPECT_EQ(session->State().Source().FilePath, image);
  EXPECT_EQ(config.Stored("sourcedisk.filepath"), image);
  EXPECT_EQ(config.Stored("sourcedisk.index"), "1");
  EXPECT_EQ(config.Stored("opendialog.dir"), dir.Path());
  EXPECT_EQ(config.Stored("opendialog.filterindex"), "1");

  // The next run shows the remembered image and opens the dialog where the
  // last file was, with its filter.
  standIn.files.push_back(std::nullopt);
  auto again = SourceSession(0);
  EXPECT_TRUE(RunSource(*again, [&](Ui::DriveSelectionForm& form) {
    EXPECT_EQ(RowTexts(form.DriveList, 1)[1], "RAW disk.img");
    DoubleClickRow(form.DriveList, 1);  // and cancel
    Click(form.btContinue);
  }));
  EXPECT_EQ(standIn.requests[1].directory.toStdString(), dir.Path());
  EXPECT_EQ(standIn.requests[1].filterIndex, 1);
  // Cancelling the dialog keeps the remembered image, so Continue still has a file to accept.
  EXPECT_EQ(again->State().Source().FilePath, image);
}

TEST_F(SelectionWindows, SourceRefusesFilesThatAreNotImagesAndKeepsTheRow) {
  WriteFileBytes(dir.File("empty.img"), {});
  std::filesystem::create_directory(dir.File("folder"));
  const std::vector<std::string> refused = {dir.File("empty.img"), dir.File("folder"), dir.File("missing.img"),
                                            dir.File("compressed.imgc")};
  for (const std::string& path : refused) {
    standIn.AnswerFile(path, 3);
    standIn.answers.push_back(QMessageBox::Ok);
    auto session = SourceSession(0);
    RunSource(*session, [&](Ui::DriveSelectionForm& form) {
      DoubleClickRow(form.DriveList, 1);
      EXPECT_EQ(RowTexts(form.DriveList, 1)[1], "Double-click to open file") << path;
      Leave(form);
    });
    ASSERT_FALSE(standIn.boxes.empty());
    EXPECT_EQ(standIn.boxes.back().caption, "Error");
    EXPECT_EQ(standIn.boxes.back().text, "Unable to open file");
    EXPECT_EQ(standIn.boxes.back().informativeText,
              "Selected file cannot be open; it is either damaged or inaccessible.");
  }
}

TEST_F(SelectionWindows, ContinueOnAnEmptyFileRowRefusesAndForgetsTheRememberedFile) {
  // No file is written at this path, so the remembered name cannot be opened and the FILE row has
  // nothing behind it.
  config.Store("sourcedisk.filepath", dir.File("gone.img"));
  standIn.answers.push_back(QMessageBox::Ok);
  auto session = SourceSession(0);
  EXPECT_FALSE(RunSource(*session, [&](Ui::DriveSelectionForm& form) {
    Click(form.btContinue);
    EXPECT_TRUE(form.DriveList->isVisible()) << "the window stays open";
    Leave(form);
  }));
  ASSERT_EQ(standIn.boxes.size(), 1u);
  EXPECT_EQ(standIn.boxes[0].caption, "Cannot access this device");
  EXPECT_EQ(standIn.boxes[0].text, "This device cannot be accessed because it is smaller than 1 sector (512 bytes).  ");
  EXPECT_EQ(config.Stored("sourcedisk.filepath"), "");
  EXPECT_EQ(session->State().SelectedSource, kNoSelection);
  EXPECT_TRUE(source.TerminateRequested());
}

TEST_F(SelectionWindows, ClicksDecideContinueAndDoubleClicksOnDrivesDoNothing) {
  // A drive without a medium.
  auto session = SourceSession(1, [](TDeviceTableArray& table) { table.At(1).IdentifyData.LBA = 0; });
  RunSource(*session, [&](Ui::DriveSelectionForm& form) {
    ClickBesideRows(form.DriveList);
    EXPECT_FALSE(form.btContinue->isEnabled());
    ClickRow(form.DriveList, 1);
    EXPECT_TRUE(form.btContinue->isEnabled()) << "a capacity of 0 bytes is still a capacity";
    DoubleClickRow(form.DriveList, 1);  // no dialog
    // The FILE row has no file yet, so it turns Continue off, unlike the drive with 0 sectors.
    ClickRow(form.DriveList, 2);
    EXPECT_FALSE(form.btContinue->isEnabled());
    Leave(form);
  });
  // QueuedStandIn records a request before it answers, so an empty list proves that the
  // double-click on the drive opened no dialog.
  EXPECT_TRUE(standIn.requests.empty());
}

TEST_F(SelectionWindows, TargetStartsOnTheFileRowWithContinueDisabledUntilANameIsChosen) {
  const std::string name = dir.File("copy.img");
  standIn.AnswerFile(name, 1);
  auto session = TargetSession(1);
  EXPECT_TRUE(RunTarget(*session, [&](Ui::DriveSelectionForm& form) {
    // The window starts on the FILE row even though a drive is listed; the source window would
    // start on the drive.
    EXPECT_EQ(Selected(form), 2);
    EXPECT_FALSE(form.btContinue->isEnabled());
    PressKey(form.DriveList, Qt::Key_Return);  // Enter does nothing yet
    ClickRow(form.DriveList, 2);
    EXPECT_FALSE(form.btContinue->isEnabled());
    DoubleClickRow(form.DriveList, 2);
    // The row shows the full path as its name, and its capacity cell holds a single blank, not an
    // empty text.
    EXPECT_EQ(RowTexts(form.DriveList, 2), (std::vector<std::string>{"FILE", name, "", "", "", " "}));
    EXPECT_TRUE(form.btContinue->isEnabled());
    EXPECT_FALSE(std::filesystem::exists(name)) << "the check leaves no file behind";
    ClickRow(form.DriveList, 1);
    EXPECT_TRUE(form.btContinue->isEnabled());
    ClickRow(form.DriveList, 2);
    Click(form.btContinue);
  }));
  ASSERT_EQ(standIn.requests.size(), 1u);
  EXPECT_TRUE(standIn.requests[0].save);
  EXPECT_EQ(standIn.requests[0].nameFilters, kImageFilters);
  EXPECT_EQ(standIn.requests[0].filterIndex, 2);
  EXPECT_EQ(standIn.requests[0].defaultSuffix.toStdString(), "imgc");
  EXPECT_EQ(session->State().SelectedTarget, 2);
  EXPECT_EQ(session->State().Target().FilePath, name);
  EXPECT_EQ(session->State().Target().IdentifyData.LBA, 1);
  EXPECT_EQ(config.Stored("savedialog.dir"), dir.Path());
  EXPECT_EQ(config.Stored("savedialog.filterindex"), "1");
  // The optional is empty when the settings file does not exist: choosing a target must not touch
  // the source window's remembered row.
  EXPECT_FALSE(config.Stored("sourcedisk.index"));
}

TEST_F(SelectionWindows, TargetNameInAFolderWithoutWriteRightsGivesTheErrorCode) {
  // Root writes anywhere a file system allows: a read-only one refuses it.
  std::filesystem::create_directory(dir.File("locked"));
  int expected = EACCES;
  bool mounted = false;
  if (RunningAsRoot()) {
    mounted = ::mount("tmpfs", dir.File("locked").c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
    ASSERT_TRUE(mounted) << "mount a read-only tmpfs";
    expected = EROFS;
  } else {
    // permissions() replaces the old bits, so the owner can still enter and read the folder but
    // cannot create a file in it, which gives EACCES.
    std::filesystem::permissions(dir.File("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  standIn.AnswerFile(dir.File("locked") + "/copy.img", 1);
  standIn.answers.push_back(QMessageBox::Ok);
  auto session = TargetSession(0);
  RunTarget(*session, [&](Ui::DriveSelectionForm& form) {
    DoubleClickRow(form.DriveList, 1);
    EXPECT_EQ(RowTexts(form.DriveList, 1)[1], "Double-click to open file");
    EXPECT_FALSE(form.btContinue->isEnabled());
    Leave(form);
  });
  // Unmounting comes before the ASSERT below, which returns from the test when it fails and would
  // leave the mount behind.
  if (mounted) ::umount(dir.File("locked").c_str());
  ASSERT_EQ(standIn.boxes.size(), 1u);
  EXPECT_EQ(standIn.boxes[0].caption, "Error");
  EXPECT_EQ(standIn.boxes[0].text, "Unable to create file");
  EXPECT_EQ(standIn.boxes[0].informativeText, "File cannot be created. Error code: " + std::to_string(expected));
}

// The refusal names the file as the user typed it, a line break shown as \n:
// a name cannot forge a line of the box.
TEST_F(SelectionWindows, TargetNameRefusedForItsContainerIsShownEscaped) {
  // The name holds a real line break and ends in .zip, though the answer picks filter 1, the raw
  // format: the ending decides the refusal.
  standIn.AnswerFile(dir.File("two\nlines.zip"), 1);
  standIn.answers.push_back(QMessageBox::Ok);
  auto session = TargetSession(0);
  RunTarget(*session, [&](Ui::DriveSelectionForm& form) {
    DoubleClickRow(form.DriveList, 1);
    EXPECT_FALSE(form.btContinue->isEnabled());
    Leave(form);
  });
  ASSERT_EQ(standIn.boxes.size(), 1u);
  EXPECT_EQ(standIn.boxes[0].text, "Unable to create file");
  EXPECT_EQ(standIn.boxes[0].informativeText,
            dir.File("two\\nlines.zip") + ": this build cannot write zip-compressed images");
}

TEST_F(SelectionWindows, TargetLeavesLinksAndDevicesUnderTheChosenNameAlone) {
  WriteFileBytes(dir.File("precious.img"), {1, 2, 3});
  std::filesystem::create_symlink(dir.File("precious.img"), dir.File("link.img"));
  standIn.AnswerFile(dir.File("link.img"), 1);
  standIn.answers.push_back(QMessageBox::Ok);
  auto session = TargetSession(0);
  RunTarget(*session, [&](Ui::DriveSelectionForm& form) {
    DoubleClickRow(form.DriveList, 1);
    Leave(form);
  });
  EXPECT_EQ(ReadFileBytes(dir.File("precious.img")), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.img")));
  ASSERT_EQ(standIn.boxes.size(), 1u);
  // EEXIST is the error of open with O_CREAT and O_EXCL when the name is already taken, by a
  // symbolic link too, which is not followed.
  EXPECT_EQ(standIn.boxes[0].informativeText, "File cannot be created. Error code: " + std::to_string(EEXIST));
}

TEST_F(SelectionWindows, TargetRefusesTheSourceImageUnderAnyNameAndKeepsItWhole) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 4096));
  // A hard link is the same file under a second name, so comparing paths would not recognise
  // alias.img as the source.
  std::filesystem::create_hard_link(dir.File("source.img"), dir.File("alias.img"));
  auto session = TargetSession(0);
  ASSERT_TRUE(session->OpenSourceImage(dir.File("source.img")));
  // The last entry of the source table is the FILE entry, so the count is also its index.
  session->SelectSource(session->State().SourceCount);
  for (const char* name : {"source.img", "alias.img"}) {
    standIn.AnswerFile(dir.File(name), 1);
    standIn.answers.push_back(QMessageBox::Ok);
  }
  RunTarget(*session, [&](Ui::DriveSelectionForm& form) {
    DoubleClickRow(form.DriveList, 1);
    DoubleClickRow(form.DriveList, 1);
    EXPECT_FALSE(form.btContinue->isEnabled());
    Leave(form);
  });
  ASSERT_EQ(standIn.boxes.size(), 2u);
  EXPECT_EQ(standIn.boxes[0].text, "Unable to create file");
  // A file opened with truncation would have a size of 0 here; 4096 shows that the refusal came
  // before any such change.
  EXPECT_EQ(std::filesystem::file_size(dir.File("source.img")), 4096u);
}

}  // namespace
}  // namespace velkora::testing
