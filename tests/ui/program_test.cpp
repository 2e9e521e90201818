// The whole program in the offscreen platform: the agreement, the opening
// sequence through both windows, START, Stop and closing, with every box and
// dialog answered by the stand-in and every step driven from the event loop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "copy_fixtures.h"
#include "devices/volume_lock.h"
#include "drive_fixtures.h"
#include "platform/digest.h"
#include "platform/process_signals.h"
#include "ui/program.h"
#include "ui_about_window.h"
#include "ui_drive_selection.h"
#include "ui_fixtures.h"
#include "ui_license_agreement.h"
#include "ui_main_window.h"
#include "workflow/copy_session.h"
#include "workflow/product_texts.h"
#include "workflow/settings_store.h"

namespace velkora::testing {
namespace {

constexpr char kTargetLockLine[] =
    "Unable to lock target device. Make sure you do not have open files on this device and try again. ";

struct Gate {
  std::atomic<bool> reached = false;
  std::atomic<bool> open = false;
  void Wait() {
    reached = true;
    for (int i = 0; i < 20000 && !open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Lists one target drive played by a file, locks as the test says, and
// records what START asked of it; the release reports the file systems the
// test names as not mounted again.
class TestDrives final : public ImageFilesOnly {
 public:
  TestDrives(std::string path, std::vector<std::string>& calls, bool lockFails,
             std::vector<std::string> notMountedAgain = {})
      : path_(std::move(path)), calls_(calls), lockFails_(lockFails), notMountedAgain_(std::move(notMountedAgain)) {}
  Enumeration ListTargetDrives(EndpointState& state) override {
    state.TargetTable.At(1) = DriveEntry(path_, sectors, 512);
    state.TargetTable.At(1).DeviceNumber = 7;
    state.TargetTable.At(2) = FileEntry();
    state.TargetCount = 2;
    return Enumeration{1};
  }
  Status ReserveDrive(uint32_t number, CopyLog&) override {
    calls_.push_back("reserve " + std::to_string(number));
    return {};
  }
  Status LockDiskVolumes(uint32_t number, CopyLog&) override {
    calls_.push_back("lock " + std::to_string(number));
    if (reached) reached("lock");
    if (lockFails_) return Failure{EBUSY, "busy"};
    return {};
  }
  std::vector<std::string> ReleaseLockedVolumes(CopyLog&) override {
    calls_.push_back("release");
    if (reached) reached("release");
    return notMountedAgain_;
  }

  int64_t sectors = 2048;
  // Called on the copying thread when START locks and releases.
  std::function<void(const std::string&)> reached;
  Status RereadPartitionTable(platform::FileHandle&) override {
    calls_.push_back("reread");
    return {};
  }
  bool IsDrivePresent(const TDeviceTable&) override { return true; }

 private:
  std::string path_;
  std::vector<std::string>& calls_;
  bool lockFails_;
  std::vector<std::string> notMountedAgain_;
};

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override { config.Store(AgreementKey(), "1"); }

  // Creates the windows (the agreement shows itself here when due).
  ui::Program& Create(std::vector<std::string> arguments = {}) {
    program = std::make_unique<ui::Program>(std::move(arguments));
    // The machine's own drives stay out of the windows unless a test lists some.
    Main().Session().UseDriveServices(std::make_unique<ImageFilesOnly>());
    return *program;
  }
  // Presses START and serves the event loop until that START has ended.
  void StartAndWait() {
    Click(MainForm().btRunBenchmarks);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Main().CopyInProgress(); }, 120000));
  }
  ui::TFmMain& Main() { return program->mainWindow; }
  Ui::TFmMain& MainForm() { return program->mainWindow.Form(); }

  // The source image through the source window, and a new target image (or
  // the drive in row 1) through the target window.
  void ChooseThroughWindows(const std::string& sourceImage, const std::string& targetImage) {
    ChooseSourceThroughWindow(sourceImage);
    ChooseTargetThroughWindow(targetImage);
  }
  void ChooseSourceThroughWindow(const std::string& sourceImage) {
    standIn.answers.push_back(QMessageBox::Ok);  // the first-release notice
    standIn.AnswerFile(sourceImage, 1);
    shown.On("FmChoose", [this](QWidget*) {
      Ui::DriveSelectionForm& form = program->chooseWindow.Form();
      DoubleClickRow(form.DriveList, form.DriveList->topLevelItemCount());
      Click(form.btContinue);
    });
  }
  void ChooseTargetThroughWindow(const std::string& targetImage) {
    if (!targetImage.empty()) standIn.AnswerFile(targetImage, 1);
    shown.On("fmSelectTarget", [this, drive = targetImage.empty()](QWidget*) {
      Ui::DriveSelectionForm& form = program->selectTargetWindow.Form();
      if (drive) {
        ClickRow(form.DriveList, 1);
      } else {
        DoubleClickRow(form.DriveList, form.DriveList->topLevelItemCount());
      }
      Click(form.btContinue);
    });
  }

  // The image source.img through the source window and the drive of that
  // path through the target window, with the machine's drive list. The row is
  // looked up as the window shows it: other tests attach and detach loop
  // devices all the time. Escape ends the program when it is not listed.
  void ImageToListedDrive(const std::string& path, bool& listed) {
    Create();
    Main().Session().UseDriveServices(MakeSystemDriveServices());
    ChooseSourceThroughWindow(dir.File("source.img"));
    shown.On("fmSelectTarget", [this, path, &listed](QWidget*) {
      const EndpointState& state = Main().Session().State();
      for (int position = 1; position <= state.TargetCount && !listed; ++position) {
        if (state.TargetTable.At(position).DevicePath != path) continue;
        listed = true;
        ClickRow(program->selectTargetWindow.Form().DriveList, position);
        Click(program->selectTargetWindow.Form().btContinue);
      }
      if (!listed) PressKey(program->selectTargetWindow.Form().DriveList, Qt::Key_Escape);
    });
  }

  // A target drive played by a file of the test, listed before the FILE row.
  TestDrives& ListTargetDrive(const std::string& path, std::vector<std::string>& calls, bool lockFails,
                              std::vector<std::string> notMountedAgain = {}) {
    WriteFileBytes(path, std::vector<uint8_t>(1 << 20));
    auto drives = std::make_unique<TestDrives>(path, calls, lockFails, std::move(notMountedAgain));
    TestDrives& listed = *drives;
    Main().Session().UseDriveServices(std::move(drives));
    return listed;
  }

  // An image source and a target drive played by a file, through the windows.
  TestDrives* ImageToTestDrive(std::vector<std::string>& calls, bool lockFails) {
    EXPECT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20));
    Create();
    TestDrives& drives = ListTargetDrive(dir.File("drive.img"), calls, lockFails);
    ChooseThroughWindows(dir.File("source.img"), "");
    return &drives;
  }

  // Runs the program; body runs once both endpoints are named, and the
  // program is closed after it unless the body closed it.
  int Run(std::function<void()> body) {
    QObject::connect(&Main(), &ui::TFmMain::Ready, &Main(), [this, body] {
      body();
      if (Main().isVisible()) Main().close();
    });
    return program->Run();
  }

  std::vector<std::string> Log() { return LogTexts(MainForm().Log_BenchMark->toPlainText()); }

  // "Save log" on the memo's own context menu.
  void SaveLogThroughMenu() {
    shown.On("LogMenu", [](QWidget* menu) {
      for (QAction* action : menu->actions())
        if (action->text() == QLatin1String("Save log")) action->trigger();
      menu->close();
    });
    QWidget* memo = MainForm().Log_BenchMark->viewport();
    QContextMenuEvent event(QContextMenuEvent::Mouse, memo->rect().center(), memo->mapToGlobal(memo->rect().center()));
    QApplication::sendEvent(memo, &event);
  }

  ConfigFolder config;
  QueuedStandIn standIn;
  WhenShown shown;
  TempDir dir;
  std::unique_ptr<ui::Program> program;
};

TEST_F(ProgramRun, FirstStartShowsTheAgreementAndAgreeStoresOneByte) {
  std::filesystem::remove(config.File(AgreementKey()));
  std::string title;
  shown.On("fmLicenseAgreement", [&](QWidget* window) {
    title = window->windowTitle().toStdString();
    Click(static_cast<ui::TfmLicenseAgreement*>(window)->Form().Button1);
  });
  Create();
  EXPECT_EQ(title, "License Agreement");
  EXPECT_FALSE(program->agreementWindow.Declined());
  EXPECT_EQ(config.Stored(AgreementKey()), "1");
}

TEST_F(ProgramRun, DisagreeOrTheCloseBoxEndsTheProgramBeforeAnyOtherWindow) {
  const std::vector<std::function<void(ui::TfmLicenseAgreement*)>> refusals = {
      [](ui::TfmLicenseAgreement* window) { Click(window->Form().Button2); },
      [](ui::TfmLicenseAgreement* window) { window->close(); },
  };
  for (const auto& refuse : refusals) {
    std::filesystem::remove(config.File(AgreementKey()));
    shown.On("fmLicenseAgreement", [&](QWidget* window) { refuse(static_cast<ui::TfmLicenseAgreement*>(window)); });
    Create();
    EXPECT_TRUE(program->agreementWindow.Declined());
    EXPECT_EQ(program->Run(), 0);
    EXPECT_FALSE(Main().isVisible());
    EXPECT_FALSE(config.Stored(AgreementKey()));
  }
}

TEST_F(ProgramRun, OnlyExactlyOneStoredByteCountsAsAccepted) {
  const std::vector<std::pair<std::string, bool>> cases = {{"1", false}, {"1\n", true}, {"11", true}, {"0", true}};
  for (const auto& [stored, asks] : cases) {
    config.Store(AgreementKey(), stored);
    bool shownAgreement = false;
    shown.On("fmLicenseAgreement", [&](QWidget* window) {
      shownAgreement = true;
      Click(static_cast<ui::TfmLicenseAgreement*>(window)->Form().Button2);
    });
    Create();
    EXPECT_EQ(shownAgreement, asks) << stored;
  }
}

TEST_F(ProgramRun, AnUnwritableSettingsFolderDoesNotStopTheProgram) {
  WriteFileBytes(dir.File("not-a-folder"), {});
  ::setenv("XDG_CONFIG_HOME", dir.File("not-a-folder").c_str(), 1);
  shown.On("fmLicenseAgreement",
           [](QWidget* window) { Click(static_cast<ui::TfmLicenseAgreement*>(window)->Form().Button1); });
  Create();
  EXPECT_FALSE(program->agreementWindow.Declined());
  EXPECT_TRUE(program->agreementWindow.AgreementAccepted());
}

TEST_F(ProgramRun, StartOnImageFilesLogsTheWorkflowAndEndsWithTaskComplete) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 3 << 20));
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  EXPECT_EQ(Run([this] {
              EXPECT_EQ(Main().windowTitle().toStdString(), "Velkorandimastrix 1.01    ");
              EXPECT_EQ(program->chooseWindow.Form().lbProgramName->text().toStdString(), "VELKORANDIMASTRIX 1.01    ");
              EXPECT_EQ(MainForm().lbTargetdiskname->text().toStdString(), "[FILE] " + dir.File("target.img"));
              EXPECT_EQ(Main().StatusPanel(2)->text(), MainForm().lbTargetdiskname->text());
              EXPECT_EQ(Main().StatusPanel(0)->text(), MainForm().lbSourceDiskName->text());
              StartAndWait();
              EXPECT_TRUE(MainForm().btRunBenchmarks->isEnabled());
              EXPECT_FALSE(MainForm().btStop->isEnabled());
            }),
            0);
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{" ", "Velkorandimastrix 1.01; https://www.velkorandimastrix.org", " "}));
  EXPECT_EQ(log[3], "Source: " + MainForm().lbSourceDiskName->text().toStdString());
  EXPECT_EQ(log[4], "Target: [FILE] " + dir.File("target.img"));
  EXPECT_EQ(log[5], "Locking device... ");
  EXPECT_EQ(log[6], "Copying... ");
  EXPECT_EQ(log.back(), "Task complete.");
  EXPECT_EQ(ReadFileBytes(dir.File("target.img")), ReadFileBytes(dir.File("source.img")));
  EXPECT_FALSE(Main().EndpointsOpen()) << "closing the window closes both endpoints";
  EXPECT_EQ(config.Stored("sourcedisk.filepath"), dir.File("source.img"));
}

TEST_F(ProgramRun, ADriveTargetIsConfirmedAndCancelLogsNothing) {
  std::vector<std::string> calls;
  ImageToTestDrive(calls, false);
  Run([&] {
    const std::vector<std::string> before = Log();
    EXPECT_EQ(std::vector<std::string>(before.begin() + 3, before.begin() + 6),
              (std::vector<std::string>{" * * * * * IMPORTANT: DURING THE DUPLICATION PROCESS ",
                                        "ALL DATA ON TARGET WILL BE IRREVERSIBLY OVERWRITTEN! ", ""}));
    standIn.answers.push_back(QMessageBox::Cancel);
    StartAndWait();
    EXPECT_EQ(Log(), before);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(MainForm().btRunBenchmarks->isEnabled());
    standIn.answers.push_back(QMessageBox::Yes);
    StartAndWait();
  });
  ASSERT_EQ(standIn.boxes.size(), 3u);
  EXPECT_EQ(standIn.boxes[1].caption, "Warning");
  EXPECT_EQ(standIn.boxes[1].text, "All data on the target device will be overwritten");
  EXPECT_EQ(standIn.boxes[1].informativeText,
            "Are you absolutely sure you want to proceed?\n\nData on the following device will be overwritten:\n\n" +
                MainForm().lbTargetdiskname->text().toStdString() + "\n\n" + dir.File("drive.img") +
                " holds no partition table and no file system that could be recognised.");
  EXPECT_EQ(standIn.boxes[1].buttons, QMessageBox::Yes | QMessageBox::Cancel);
  EXPECT_EQ(standIn.boxes[1].defaultButton, QMessageBox::Cancel) << "Enter must not overwrite a drive";
  EXPECT_EQ(calls, (std::vector<std::string>{"reserve 7", "lock 7", "reread", "release"}));
  EXPECT_EQ(Log().back(), "Task complete.");
  EXPECT_EQ(ReadFileBytes(dir.File("drive.img")), ReadFileBytes(dir.File("source.img")));
}

TEST_F(ProgramRun, ASignalAtTheOverwriteQuestionEndsTheProgramWithNothingLockedOrLogged) {
  std::vector<std::string> calls;
  ImageToTestDrive(calls, false);
  const std::vector<uint8_t> driveBefore = ReadFileBytes(dir.File("drive.img"));
  std::vector<std::string> before;
  const int status = Run([&] {
    before = Log();
    standIn.whileAsked = [](QMessageBox&) {
      ::raise(SIGTERM);
      QTest::qWait(600);  // the program notices the signal while the person still reads
    };
    standIn.answers.push_back(QMessageBox::Yes);  // a yes after the signal counts for nothing
    StartAndWait();
  });
  platform::ClearStopSignal();
  EXPECT_EQ(status, 130);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(Log(), before);
  EXPECT_EQ(ReadFileBytes(dir.File("drive.img")), driveBefore);
}

TEST_F(ProgramRun, ALockFailureLogsItsLineAndEnablesStartAgain) {
  std::vector<std::string> calls;
  ImageToTestDrive(calls, true);
  Run([&] {
    standIn.answers.push_back(QMessageBox::Yes);
    StartAndWait();
    EXPECT_TRUE(MainForm().btRunBenchmarks->isEnabled());
    EXPECT_FALSE(MainForm().btStop->isEnabled());
  });
  const std::vector<std::string> log = Log();
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"Locking device... ", kTargetLockLine}));
  EXPECT_EQ(calls, (std::vector<std::string>{"reserve 7", "lock 7", "reread", "release"}));
  EXPECT_EQ(ReadFileBytes(dir.File("drive.img")), std::vector<uint8_t>(1 << 20));
}

TEST_F(ProgramRun, FileSystemsNotMountedAgainAreShownInAWarningAfterTheCopy) {
  std::vector<std::string> calls;
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20));
  Create();
  ListTargetDrive(dir.File("drive.img"), calls, false,
                  {"/dev/loop9 could not be mounted again on /mnt/a\nb: Invalid argument",
                   "/dev/loop9p2 could not be mounted again on /mnt/c: No such file or directory"});
  ChooseThroughWindows(dir.File("source.img"), "");
  Run([this] {
    standIn.answers.push_back(QMessageBox::Yes);
    standIn.answers.push_back(QMessageBox::Ok);
    StartAndWait();
    EXPECT_EQ(Main().LastOutcome(), StartOutcome::Completed);
    EXPECT_TRUE(MainForm().btRunBenchmarks->isEnabled());
  });
  ASSERT_EQ(standIn.boxes.size(), 3u);
  const SeenBox& box = standIn.boxes[2];
  EXPECT_EQ(box.caption, "Warning");
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_EQ(box.text, "Some file systems could not be mounted again");
  EXPECT_EQ(box.informativeText,
            "The copy has ended, but these file systems are not mounted where they were:\n\n"
            "/dev/loop9 could not be mounted again on /mnt/a\\nb: Invalid argument\n"
            "/dev/loop9p2 could not be mounted again on /mnt/c: No such file or directory");
  EXPECT_EQ(box.buttons, QMessageBox::Ok);
  EXPECT_EQ(Log().back(), "Task complete.");
}

// With the real drive list and drive services: a loop device whose file
// system has a file open cannot be locked.
TEST_F(ProgramRun, ABusyLoopDeviceFileSystemFailsTheLockAndStartIsEnabledAgain) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for loop devices and mounts";
  std::string why;
  auto fs = MountedFileSystem::Create(16 << 20, "ext4", &why);
  ASSERT_TRUE(fs) << why;
  std::ofstream busy(fs->Path() + "/open-file");
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20));
  bool listed = false;
  ImageToListedDrive(fs->Device(), listed);
  Run([this] {
    standIn.answers.push_back(QMessageBox::Yes);
    StartAndWait();
    EXPECT_EQ(Main().LastOutcome(), StartOutcome::LockFailed);
    EXPECT_TRUE(MainForm().btRunBenchmarks->isEnabled());
  });
  ASSERT_TRUE(listed) << fs->Device() << " is not listed";
  EXPECT_EQ(Log().back(), kTargetLockLine);
  EXPECT_TRUE(std::filesystem::exists(fs->Path() + "/open-file")) << "the file system stays mounted";
}

// Below the design's words the question shows what the terminal shows: the
// drive's path, its partitions with their labels and mounts, and the bytes
// of the source that will not fit. Cancel stays the default button.
TEST_F(ProgramRun, TheOverwriteQuestionShowsWhatTheDriveHoldsAndWhatWillNotFit) {
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  std::string why;
  auto drive = PartitionedDrive::Create(16 << 20, 8 << 20, "OLDDATA", {"note.txt"}, &why);
  ASSERT_TRUE(drive) << why;
  ASSERT_TRUE(drive->Mount("ro"));  // so the drive stays byte for byte as it was
  const std::vector<uint8_t> before = ReadFileBytes(drive->Image());
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), (16 << 20) + 4096));
  bool listed = false;
  ImageToListedDrive(drive->Path(), listed);
  Run([this] {
    standIn.answers.push_back(QMessageBox::Cancel);
    StartAndWait();
    EXPECT_EQ(Main().LastOutcome(), StartOutcome::NotConfirmed);
  });
  ASSERT_TRUE(listed) << drive->Path() << " is not listed";
  ASSERT_EQ(standIn.boxes.size(), 2u);
  EXPECT_EQ(standIn.boxes[1].text, "All data on the target device will be overwritten");
  EXPECT_EQ(standIn.boxes[1].informativeText,
            "Are you absolutely sure you want to proceed?\n\nData on the following device will be overwritten:\n\n" +
                MainForm().lbTargetdiskname->text().toStdString() + "\n\n" + drive->Path() +
                " holds (dos partition table):\n  partition 1   8388.6 KB   ext4   label \"OLDDATA\"   mounted on " +
                drive->MountPoint() + "\n\nThe target is smaller than the source: 4096 bytes will not fit.");
  EXPECT_EQ(standIn.boxes[1].defaultButton, QMessageBox::Cancel);
  EXPECT_TRUE(std::filesystem::exists(drive->MountPoint() + "/note.txt")) << "still mounted";
  drive->Unmount();
  EXPECT_EQ(ReadFileBytes(drive->Image()), before);
}

// A source that takes a while to copy, longer than a loaded machine needs to
// answer a click. The tests stop the copy long before its end.
void LongSource(const std::string& path) { ASSERT_TRUE(WriteLongSparseFile(path, 8LL << 30)); }

TEST_F(ProgramRun, StopDuringACopyEndsItWithTheCancelledLineAndEnablesStart) {
  LongSource(dir.File("source.img"));
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  Run([this] {
    Click(MainForm().btRunBenchmarks);
    ASSERT_TRUE(QTest::qWaitFor([this] { return MainForm().btStop->isEnabled(); }));
    EXPECT_FALSE(MainForm().btRunBenchmarks->isEnabled()) << "START is off while the copy runs";
    standIn.answers.push_back(QMessageBox::Ok);  // the target is incomplete
    Click(MainForm().btStop);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Main().CopyInProgress(); }, 60000));
    EXPECT_EQ(Main().LastOutcome(), StartOutcome::Cancelled);
    EXPECT_TRUE(MainForm().btRunBenchmarks->isEnabled());
    EXPECT_FALSE(MainForm().btStop->isEnabled());
  });
  EXPECT_EQ(Log().back().rfind("Operation cancelled at offset ", 0), 0u) << Log().back();
  EXPECT_LT(std::filesystem::file_size(dir.File("target.img")), uintmax_t{2} << 30);
  ASSERT_EQ(standIn.boxes.size(), 2u);
  EXPECT_EQ(standIn.boxes[1].caption, "Warning");
  EXPECT_EQ(standIn.boxes[1].text, IncompleteTargetText(dir.File("target.img")));
  EXPECT_EQ(standIn.boxes[1].icon, QMessageBox::Warning);
}

// A source image kept with its publisher's NAME.sha256 beside it is checked
// at each START, against what the file says then, and the log says what came
// of it; without the file nothing is checked.
TEST_F(ProgramRun, ASourceImageWithItsSha256BesideItIsCheckedAndTheLogSaysSo) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20));
  platform::Sha256 sha;
  sha.Add(ReadFileBytes(dir.File("source.img")));
  std::string digest;
  for (const uint8_t byte : sha.SoFar()) digest += QByteArray(1, static_cast<char>(byte)).toHex().toStdString();
  const std::string beside = dir.File("source.img.sha256");
  const std::string zeros(64, '0');
  struct Case {
    std::string besideText, line;
  };
  const std::vector<Case> cases = {
      {digest + "  source.img\n", "Source checked: SHA-256 " + digest + ", as in " + beside},
      {zeros + " *source.img\n", "Source checksum mismatch: SHA-256 " + digest + " read, " + zeros + " expected (" +
                                     beside + "); the target has been written with the source as read"},
      {digest + "  other.img\n",
       "The checksum file " + beside +
           " has no line for source.img: it names only other files: the source is not checked"},
      {"", ""},
  };
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  std::vector<std::vector<std::string>> logs;
  Run([&] {
    for (const Case& c : cases) {
      std::filesystem::remove(beside);
      if (!c.besideText.empty()) WriteFileBytes(beside, std::vector<uint8_t>(c.besideText.begin(), c.besideText.end()));
      const size_t before = Log().size();
      StartAndWait();
      const std::vector<std::string> log = Log();
      logs.emplace_back(log.begin() + static_cast<std::ptrdiff_t>(before), log.end());
    }
  });
  ASSERT_EQ(logs.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    std::vector<std::string> said;
    for (const std::string& line : logs[i])
      if (line.rfind("Source check", 0) == 0 || line.rfind("The checksum file", 0) == 0) said.push_back(line);
    EXPECT_EQ(said, cases[i].line.empty() ? std::vector<std::string>{} : std::vector<std::string>{cases[i].line}) << i;
    EXPECT_NE(std::find(logs[i].begin(), logs[i].end(), "Task complete."), logs[i].end()) << i;
  }
}

// The copy gives Stop the focus, and a focused button takes Enter as it
// takes Space: each key, typed as the keyboard sends it, stops a copy.
TEST_F(ProgramRun, EnterOrSpaceOnTheFocusedStopButtonStopsTheCopy) {
  LongSource(dir.File("source.img"));
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  std::vector<StartOutcome> outcomes;
  Run([&] {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
      Click(MainForm().btRunBenchmarks);
      ASSERT_TRUE(QTest::qWaitFor([this] { return MainForm().btStop->isEnabled(); }));
      EXPECT_EQ(Main().focusWidget(), MainForm().btStop);
      standIn.answers.push_back(QMessageBox::Ok);  // the target is incomplete
      TypeKey(&Main(), key);
      ASSERT_TRUE(QTest::qWaitFor([this] { return !Main().CopyInProgress(); }, 20000)) << "key " << key;
      outcomes.push_back(Main().LastOutcome());
    }
  });
  EXPECT_EQ(outcomes, (std::vector<StartOutcome>(3, StartOutcome::Cancelled)));
}

// A drive is incomplete after Stop; a name with a line break shows escaped,
// as every name in the windows does.
TEST_F(ProgramRun, StopLeavesADriveIncompleteAndTheBoxSaysSo) {
  std::vector<std::string> calls;
  const std::string drivePath = dir.File("drive\n.img");
  LongSource(dir.File("source.img"));
  Create();
  TestDrives& drives = ListTargetDrive(drivePath, calls, false);
  std::filesystem::resize_file(drivePath, 8LL << 30);
  drives.sectors = (8LL << 30) / 512;
  ChooseThroughWindows(dir.File("source.img"), "");
  Run([&] {
    standIn.answers.push_back(QMessageBox::Yes);
    Click(MainForm().btRunBenchmarks);
    ASSERT_TRUE(QTest::qWaitFor([this] { return MainForm().btStop->isEnabled(); }));
    standIn.answers.push_back(QMessageBox::Ok);
    Click(MainForm().btStop);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Main().CopyInProgress(); }, 60000));
  });
  EXPECT_EQ(Main().LastOutcome(), StartOutcome::Cancelled);
  ASSERT_EQ(standIn.boxes.size(), 3u);
  EXPECT_EQ(standIn.boxes[2].text, IncompleteTargetText(EscapeControlCharacters(drivePath)));
  EXPECT_EQ(standIn.boxes[2].text.find('\n'), std::string::npos);
}

// Checked only by a stored "1"; each click stores the choice at once.
TEST_F(ProgramRun, TheVerifyBoxStartsFromItsSettingOffByDefault) {
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false}, {"1", true}, {"0", false}, {"1\n", false}, {"true", false}, {"", false}};
  for (const auto& [stored, checked] : cases) {
    std::filesystem::remove(config.File("verify"));
    if (stored) config.Store("verify", *stored);
    Create();
    EXPECT_EQ(MainForm().cbVerify->isChecked(), checked) << stored.value_or("(none)");
    program.reset();
  }
}

// The box's choice reaches START: the target is read back after the copy.
TEST_F(ProgramRun, VerifyCheckedReadsTheTargetBackAfterTheCopyAndTheChoiceIsKept) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 3 << 20));
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  Run([this] {
    Click(MainForm().cbVerify);
    EXPECT_EQ(config.Stored("verify"), "1");
    StartAndWait();
    EXPECT_TRUE(MainForm().cbVerify->isEnabled());
    Click(MainForm().cbVerify);
    EXPECT_EQ(config.Stored("verify"), "0");
  });
  const std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "Verifying... "), log.end());
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.rfind("Verified: SHA-256 ", 0) == 0; }),
            1);
  EXPECT_EQ(ReadFileBytes(dir.File("target.img")), ReadFileBytes(dir.File("source.img")));
}

// "Save log" on the memo's own menu writes the memo's text under the name
// chosen; a name that cannot be written says why in a box.
TEST_F(ProgramRun, SaveLogOnTheMemoMenuWritesTheLogOrSaysWhyNot) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20));
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  std::string shownText;
  Run([&] {
    StartAndWait();
    shownText = MainForm().Log_BenchMark->toPlainText().toStdString();
    standIn.AnswerFile(dir.File("copy.log"), 1);
    SaveLogThroughMenu();
    standIn.AnswerFile(dir.File("no such folder/copy.log"), 1);
    standIn.answers.push_back(QMessageBox::Ok);
    SaveLogThroughMenu();
  });
  const std::vector<uint8_t> saved = ReadFileBytes(dir.File("copy.log"));
  EXPECT_EQ(std::string(saved.begin(), saved.end()), shownText + "\n");
  EXPECT_NE(shownText.find("Task complete."), std::string::npos);
  ASSERT_EQ(standIn.requests.size(), 4u);  // source, target, and the two logs
  EXPECT_TRUE(standIn.requests[2].save);
  ASSERT_EQ(standIn.boxes.size(), 2u);
  EXPECT_EQ(standIn.boxes[1].caption, "Error");
  EXPECT_EQ(standIn.boxes[1].text, "Unable to save the log");
  EXPECT_EQ(standIn.boxes[1].informativeText, dir.File("no such folder/copy.log") + ": No such file or directory");
}

// A name that is no file is left alone, and the box says what is there.
TEST_F(ProgramRun, SaveLogOverALinkAFolderOrADeviceSaysWhatIsThere) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20));
  std::filesystem::create_symlink(dir.File("elsewhere.log"), dir.File("link.log"));
  std::filesystem::create_directory(dir.File("folder.log"));
  std::vector<std::pair<std::string, std::string>> cases = {
      {dir.File("link.log"), " is a symbolic link: not replaced"},
      {dir.File("folder.log"), " is a folder: not replaced"},
  };
  // Only the node of the null device: nothing opens it.
  if (::mknod(dir.File("device.log").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
    cases.push_back({dir.File("device.log"), " is a device: not replaced"});
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  Run([&] {
    for (const auto& [path, problem] : cases) {
      standIn.AnswerFile(path, 1);
      standIn.answers.push_back(QMessageBox::Ok);
      SaveLogThroughMenu();
    }
  });
  ASSERT_EQ(standIn.boxes.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(standIn.boxes[i + 1].text, "Unable to save the log");
    EXPECT_EQ(standIn.boxes[i + 1].informativeText, cases[i].first + cases[i].second);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere.log")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.log")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("folder.log")));
}

TEST_F(ProgramRun, TheWindowAnswersAtOnceDuringACopyAboutOpensBeforeItEnds) {
  LongSource(dir.File("source.img"));
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  bool aboutShownDuringTheCopy = false;
  shown.On("fmAbout", [&](QWidget* about) {
    aboutShownDuringTheCopy = Main().CopyInProgress();
    static_cast<QDialog*>(about)->accept();
  });
  Run([&] {
    Click(MainForm().btRunBenchmarks);
    QTest::mouseClick(MainForm().lbAbout, Qt::LeftButton);
    standIn.answers.push_back(QMessageBox::Ok);  // the target is incomplete, when it got a block
    Click(MainForm().btStop);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Main().CopyInProgress(); }, 60000));
  });
  EXPECT_TRUE(aboutShownDuringTheCopy);
}

TEST_F(ProgramRun, ClosingDuringACopyStopsItFirstThenClosesTheEndpoints) {
  LongSource(dir.File("source.img"));
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  bool openWhileCopying = false;
  EXPECT_EQ(Run([&] {
              Click(MainForm().btRunBenchmarks);
              Main().close();
              openWhileCopying = Main().isVisible() && Main().EndpointsOpen();
              ASSERT_TRUE(QTest::qWaitFor([this] { return !Main().isVisible(); }, 60000));
            }),
            0);
  EXPECT_TRUE(openWhileCopying) << "the window waits for the job to let the endpoints go";
  EXPECT_FALSE(Main().EndpointsOpen());
  EXPECT_EQ(Main().LastOutcome(), StartOutcome::Cancelled);
  EXPECT_EQ(Log().back().rfind("Operation cancelled at offset ", 0), 0u) << Log().back();
}

TEST_F(ProgramRun, EscapeInTheSourceListEndsTheProgram) {
  config.Store("sourcedisk.index", "1");
  standIn.answers.push_back(QMessageBox::Ok);
  Create();
  shown.On("FmChoose", [this](QWidget*) { PressKey(program->chooseWindow.Form().DriveList, Qt::Key_Escape); });
  bool ready = false;
  QObject::connect(&Main(), &ui::TFmMain::Ready, [&] { ready = true; });
  EXPECT_EQ(program->Run(), 0);
  EXPECT_FALSE(ready);
  EXPECT_EQ(config.Stored("sourcedisk.index"), "1");
}

TEST_F(ProgramRun, EscapeInTheTargetListEndsTheProgram) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20));
  Create();
  ChooseSourceThroughWindow(dir.File("source.img"));
  shown.On("fmSelectTarget",
           [this](QWidget*) { PressKey(program->selectTargetWindow.Form().DriveList, Qt::Key_Escape); });
  bool ready = false;
  QObject::connect(&Main(), &ui::TFmMain::Ready, [&] { ready = true; });
  EXPECT_EQ(program->Run(), 0);
  EXPECT_FALSE(ready);
}

// Escape in either window's list ends the program; on Continue it does
// nothing. Both windows open in the middle of the screen, wherever the main
// window was moved.
TEST_F(ProgramRun, TheSelectionWindowsOpenCentredOnTheScreenAndEscapeOnContinueKeepsThemOpen) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20));
  Create();
  standIn.answers.push_back(QMessageBox::Ok);  // the first-release notice
  standIn.AnswerFile(dir.File("source.img"), 1);
  standIn.AnswerFile(dir.File("target.img"), 1);
  struct Seen {
    QRect placed, frame, screen;
    bool openAfterEscape = false;
  };
  std::vector<Seen> seen;
  const std::pair<const char*, ui::DriveSelectionWindow*> windows[] = {
      {"FmChoose", &program->chooseWindow}, {"fmSelectTarget", &program->selectTargetWindow}};
  for (const auto& [name, window] : windows)
    shown.On(name, [&seen, window = window](QWidget*) {
      Ui::DriveSelectionForm& form = window->Form();
      seen.push_back({window->geometry(), window->frameGeometry(), window->screen()->availableGeometry()});
      DoubleClickRow(form.DriveList, form.DriveList->topLevelItemCount());
      form.btContinue->setFocus();
      PressKey(form.btContinue, Qt::Key_Escape);
      seen.back().openAfterEscape = window->isVisible();
      if (window->isVisible()) Click(form.btContinue);
    });
  // The main window moved to the screen's corner, away from its middle.
  Main().move(0, 0);
  bool ready = false;
  Run([&] { ready = true; });
  EXPECT_TRUE(ready);
  ASSERT_EQ(seen.size(), 2u);
  for (const Seen& window : seen) {
    EXPECT_TRUE(window.openAfterEscape);
    // Centred, give or take the frame that the platform puts around it.
    const QPoint off = window.placed.center() - window.screen.center();
    EXPECT_LE(std::abs(off.x()), window.frame.width() - window.placed.width()) << window.placed.x();
    EXPECT_LE(std::abs(off.y()), window.frame.height() - window.placed.height()) << window.placed.y();
  }
}

// Records the addresses the windows ask the desktop to open.// Records the addresses the windows ask the desktop to
// open.
class OpenedUrls final : public QObject {
  Q_OBJECT

 public:
  OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open"); }
  ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
  std::vector<std::string> urls;

 public slots:
  void Open(const QUrl& url) { urls.push_back(url.toString().toStdString()); }
};

TEST_F(ProgramRun, TheCopyrightLabelChangesColourWithThePointerAndOpensTheWebSite) {
  OpenedUrls opened;
  Create();
  Main().SetWindows(&program->chooseWindow, &program->selectTargetWindow, &program->aboutWindow);
  Main().StartupChecks();
  QLabel* label = MainForm().lbCopyright;
  const auto colour = [label] { return label->palette().color(QPalette::WindowText); };
  EXPECT_EQ(colour(), QColor(128, 128, 128));
  struct Step {
    QEvent::Type type;
    Qt::MouseButton button;
    QColor after;
  };
  const std::vector<Step> steps = {
      {QEvent::Enter, Qt::NoButton, Qt::blue},
      {QEvent::MouseButtonPress, Qt::RightButton, Qt::blue},
      {QEvent::MouseButtonPress, Qt::LeftButton, Qt::red},
      {QEvent::MouseButtonRelease, Qt::LeftButton, QColor(128, 128, 128)},
      {QEvent::Enter, Qt::NoButton, Qt::blue},
      {QEvent::Leave, Qt::NoButton, QColor(128, 128, 128)},
  };
  for (const Step& step : steps) {
    if (step.type == QEvent::Enter || step.type == QEvent::Leave) {
      QEvent event(step.type);
      QApplication::sendEvent(label, &event);
    } else if (step.type == QEvent::MouseButtonPress) {
      QTest::mousePress(label, step.button);
    } else {
      QTest::mouseRelease(label, step.button);
    }
    EXPECT_EQ(colour(), step.after) << step.type;
  }
  EXPECT_EQ(opened.urls, (std::vector<std::string>{"https://www.velkorandimastrix.org"}));
  EXPECT_EQ(label->text().toStdString(), kCopyrightNotice);
}

TEST_F(ProgramRun, AboutShowsTheSameTextEveryTime) {
  Create();
  const QString text = program->aboutWindow.Form().Memo1->toPlainText();
  EXPECT_EQ(text.toStdString(), AboutText());
  EXPECT_TRUE(text.contains(QLatin1String("Markus F. X. J. Oberhumer")));
  for (int i = 0; i < 2; ++i) {
    shown.On("fmAbout", [this](QWidget*) { Click(program->aboutWindow.Form().btClose); });
    QTest::mouseClick(MainForm().lbAbout, Qt::LeftButton);
    EXPECT_EQ(program->aboutWindow.Form().Memo1->toPlainText(), text);
  }
}

TEST_F(ProgramRun, WithoutADiskToolTheConsoleLinkSaysSo) {
  for (const char* tool : {"gnome-disks", "partitionmanager", "gparted"})
    if (!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) GTEST_SKIP() << tool << " is installed";
  Create();
  standIn.answers.push_back(QMessageBox::Ok);
  QTest::mouseClick(program->chooseWindow.Form().lbDiskManagement, Qt::LeftButton);
  ASSERT_EQ(standIn.boxes.size(), 1u);
  EXPECT_EQ(standIn.boxes[0].text, NoDiskTool().title);
}

TEST_F(ProgramRun, DebugFirstArgumentInAnyCaseSetsTheDebugFlag) {
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false}, {{"--debug"}, true}, {{"--DeBuG"}, true}, {{"x", "--debug"}, false}, {{"--debugx"}, false}};
  for (const auto& [arguments, debug] : cases) EXPECT_EQ(DebugRequested(arguments), debug);
}

TEST_F(ProgramRun, AFatalErrorEndsTheProgramWithStatusOne) {
  // A drive that answered its first question and failed another.
  class FailingList final : public ImageFilesOnly {
    Enumeration ListSourceDrives(EndpointState& state) override {
      ImageFilesOnly::ListSourceDrives(state);
      return {0, EIO};
    }
  };
  standIn.answers.push_back(QMessageBox::Ok);  // the first-release notice
  standIn.answers.push_back(QMessageBox::Ok);
  Create();
  Main().Session().UseDriveServices(std::make_unique<FailingList>());
  bool listed = false;
  shown.On("FmChoose", [&](QWidget*) { listed = true; });
  EXPECT_EQ(program->Run(), 1);
  EXPECT_FALSE(listed) << "no window lists the drives";
  ASSERT_EQ(standIn.boxes.size(), 2u);
  EXPECT_EQ(standIn.boxes[1].caption, "Error");
  EXPECT_EQ(standIn.boxes[1].text, "Error accessing device: Input/output error");
  EXPECT_EQ(standIn.boxes[1].icon, QMessageBox::Critical);
}

// Not a judgement: records how long Stop takes to end a copy once the job
// moves its largest blocks (32 MiB), the worst case for a responsive window.
TEST_F(ProgramRun, MeasureStopResponseAtTheLargestBlock) {
  LongSource(dir.File("source.img"));
  Create({"--debug"});
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  std::chrono::steady_clock::time_point stopped;
  bool armed = true;
  QObject::connect(MainForm().Log_BenchMark, &QPlainTextEdit::textChanged, &Main(), [&] {
    if (!armed || !MainForm().Log_BenchMark->toPlainText().contains(QLatin1String("New block size: 33,554,432")))
      return;
    armed = false;
    QTimer::singleShot(0, &Main(), [&] {
      stopped = std::chrono::steady_clock::now();
      standIn.answers.push_back(QMessageBox::Ok);  // the target is incomplete
      Click(MainForm().btStop);
    });
  });
  Run([&] { StartAndWait(); });
  const auto ended = std::chrono::steady_clock::now();
  // Blocks double only while ten of them take less than a second: a machine
  // busy with other work may copy too slowly to measure anything here.
  if (armed) GTEST_SKIP() << "the job never reached its largest block: the copy ran too slowly to measure";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - stopped).count();
  RecordProperty("StopResponseMilliseconds", static_cast<int>(ms));
  std::cout << "Stop answered in " << ms << " ms at 32 MiB blocks\n";
  EXPECT_EQ(Log().back().rfind("Operation cancelled at offset ", 0), 0u) << Log().back();
}

// Lists one source drive, played by a file or a loop device of the test,
// before the FILE row; targets are image files.
class SourceDrive final : public ImageFilesOnly {
 public:
  explicit SourceDrive(std::string path) : path_(std::move(path)) {}
  Enumeration ListSourceDrives(EndpointState& state) override {
    state.SourceTable.At(1) = DriveEntry(path_, 2048, 512);
    state.SourceTable.At(1).DeviceNumber = 3;
    state.SourceTable.At(2) = FileEntry();
    state.SourceCount = 2;
    return Enumeration{1};
  }
  Status LockDiskVolumes(uint32_t, CopyLog&) override {
    if (onLock) onLock();
    return {};
  }

  // Runs on the copying thread when START locks the drive, before the copy.
  std::function<void()> onLock;

 private:
  std::string path_;
};

class DriveSourceRun : public ProgramRun {
 protected:
  // The drive in row 1 through the source window, and a name for a new image
  // file through the target window's FILE row; accepted tells whether the
  // window took the name (it is then chosen, else the program ends).
  void ChooseDriveAndName(const std::string& drive, const std::string& targetImage) {
    Create();
    auto drives = std::make_unique<SourceDrive>(drive);
    sourceDrive = drives.get();
    Main().Session().UseDriveServices(std::move(drives));
    standIn.answers.push_back(QMessageBox::Ok);  // the first-release notice
    shown.On("FmChoose", [this](QWidget*) {
      Ui::DriveSelectionForm& form = program->chooseWindow.Form();
      fileRowModel = RowTexts(form.DriveList, 2)[1];
      ClickRow(form.DriveList, 1);
      Click(form.btContinue);
    });
    standIn.AnswerFile(targetImage, 1);  // the person agreed to replace a file of that name
    shown.On("fmSelectTarget", [this](QWidget*) {
      Ui::DriveSelectionForm& form = program->selectTargetWindow.Form();
      DoubleClickRow(form.DriveList, form.DriveList->topLevelItemCount());
      accepted = form.btContinue->isEnabled();
      if (accepted) {
        Click(form.btContinue);
      } else {
        PressKey(form.DriveList, Qt::Key_Escape);
      }
    });
  }

  std::string fileRowModel;
  bool accepted = false;
  SourceDrive* sourceDrive = nullptr;
};

// A target whose folder goes once START has begun keeps nothing: the copy
// ends terminated with the line that says so, never with "Task complete." or
// "Verified", and no box calls the vanished file incomplete.
TEST_F(DriveSourceRun, ATargetFolderRemovedDuringTheCopyEndsItWithoutTaskCompleteOrVerified) {
  ASSERT_TRUE(WritePatternFile(dir.File("drive.img"), 1 << 20));
  std::filesystem::create_directory(dir.File("out"));
  config.Store("verify", "1");
  ChooseDriveAndName(dir.File("drive.img"), dir.File("out/copy.img"));
  sourceDrive->onLock = [this] { std::filesystem::remove_all(dir.File("out")); };
  Run([this] {
    StartAndWait();
    EXPECT_EQ(Main().LastOutcome(), StartOutcome::Terminated);
  });
  const std::vector<std::string> log = Log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "The target file " + dir.File("out/copy.img") + " was removed during the copy: nothing was kept"),
            log.end());
  EXPECT_EQ(std::find(log.begin(), log.end(), "Task complete."), log.end());
  EXPECT_EQ(MainForm().Log_BenchMark->toPlainText().indexOf(QLatin1String("Verif")), -1);
  EXPECT_EQ(log.back().rfind("Operation terminated at offset ", 0), 0u) << log.back();
  EXPECT_EQ(standIn.boxes.size(), 1u) << "nothing but the notice";
}

// A file the user agreed to replace in the save dialog is only looked at
// then: ending the program before START keeps it as it was, bytes, mode and
// time; START replaces it with the copy, private like a new image.
TEST_F(ProgramRun, AFileAgreedToBeReplacedIsKeptUntilStartAndReplacedByIt) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20, 1));
  for (const bool start : {false, true}) {
    const std::string kept = dir.File(start ? "started.img" : "kept.img");
    ASSERT_TRUE(WritePatternFile(kept, 2 << 20, 2));
    ::chmod(kept.c_str(), 0644);
    const std::vector<uint8_t> before = ReadFileBytes(kept);
    const auto changed = std::filesystem::last_write_time(kept);
    Create();
    ChooseThroughWindows(dir.File("source.img"), kept);  // the person agreed to replace it
    EXPECT_EQ(Run([&] {
                EXPECT_EQ(ReadFileBytes(kept), before) << "named, not replaced";
                if (start) StartAndWait();
              }),
              0);
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0) << start;
    if (start) {
      EXPECT_EQ(Main().LastOutcome(), StartOutcome::Completed);
      EXPECT_EQ(ReadFileBytes(kept), ReadFileBytes(dir.File("source.img")));
      EXPECT_EQ(st.st_mode & 07777, 0600u);
    } else {
      EXPECT_EQ(ReadFileBytes(kept), before);
      EXPECT_EQ(st.st_mode & 07777, 0644u);
      EXPECT_EQ(std::filesystem::last_write_time(kept), changed);
    }
    program.reset();
  }
}

// Only the file the user agreed to replace is replaced: another put under
// its name before the copy opens it is a name that exists.
TEST_F(ProgramRun, AnotherFileUnderTheNameAgreedToBeReplacedIsLeftAlone) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20, 1));
  ASSERT_TRUE(WritePatternFile(dir.File("old.img"), 1 << 20, 2));
  Create();
  ChooseSourceThroughWindow(dir.File("source.img"));
  standIn.AnswerFile(dir.File("old.img"), 1);
  shown.On("fmSelectTarget", [this](QWidget*) {
    Ui::DriveSelectionForm& form = program->selectTargetWindow.Form();
    DoubleClickRow(form.DriveList, form.DriveList->topLevelItemCount());
    std::filesystem::remove(dir.File("old.img"));
    WriteFileBytes(dir.File("old.img"), {'n', 'e', 'w'});
    Click(form.btContinue);
  });
  standIn.answers.push_back(QMessageBox::Ok);  // the error that ends the program
  bool ready = false;
  QObject::connect(&Main(), &ui::TFmMain::Ready, [&] { ready = true; });
  EXPECT_EQ(program->Run(), 1);
  EXPECT_FALSE(ready);
  ASSERT_EQ(standIn.boxes.size(), 2u);
  // The system's words for a file that exists, and nothing between them.
  EXPECT_EQ(standIn.boxes[1].text, "Error opening Target: File exists");
  EXPECT_EQ(ReadFileBytes(dir.File("old.img")), (std::vector<uint8_t>{'n', 'e', 'w'}));
}

// The source window probes the remembered image at every start to fill its
// FILE row; with a drive chosen as the source that image is no source, and
// may be named as the target.
TEST_F(DriveSourceRun, TheRememberedImageIsNoSourceOnceADriveIsChosen) {
  ASSERT_TRUE(WritePatternFile(dir.File("drive.img"), 1 << 20, 1));
  ASSERT_TRUE(WritePatternFile(dir.File("remembered.img"), 1 << 20, 2));
  config.Store("sourcedisk.filepath", dir.File("remembered.img"));
  ChooseDriveAndName(dir.File("drive.img"), dir.File("remembered.img"));
  Run([this] {
    StartAndWait();
    EXPECT_EQ(Main().LastOutcome(), StartOutcome::Completed);
  });
  EXPECT_EQ(fileRowModel, "RAW remembered.img") << "the remembered image was probed";
  EXPECT_TRUE(accepted);
  EXPECT_EQ(standIn.boxes.size(), 1u) << "nothing but the notice";
  EXPECT_EQ(MainForm().lbTargetdiskname->text().toStdString(), "[FILE] " + dir.File("remembered.img"));
  EXPECT_EQ(ReadFileBytes(dir.File("remembered.img")), ReadFileBytes(dir.File("drive.img")));
}

// A source drive that is a loop device keeps its bytes in a file; checking
// that file's name as a new target would empty the source.
TEST_F(DriveSourceRun, TheFileBehindASourceLoopDeviceIsRefusedAsTheTarget) {
  if (const std::string why = WhyNoLoopDevices(); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(WritePatternFile(dir.File("backing.img"), 1 << 20));
  const std::vector<uint8_t> before = ReadFileBytes(dir.File("backing.img"));
  std::string why;
  auto loop = LoopDevice::Attach(dir.File("backing.img"), {}, &why);
  ASSERT_TRUE(loop) << why;
  ChooseDriveAndName(loop->Path(), dir.File("backing.img"));
  standIn.answers.push_back(QMessageBox::Ok);  // the refusal
  EXPECT_EQ(Run([] {}), 0);
  ASSERT_TRUE(std::filesystem::exists(dir.File("backing.img")));
  EXPECT_EQ(ReadFileBytes(dir.File("backing.img")), before);
  EXPECT_FALSE(accepted);
  ASSERT_EQ(standIn.boxes.size(), 2u);
  EXPECT_EQ(standIn.boxes[1].text, "Unable to create file");
  EXPECT_EQ(standIn.boxes[1].informativeText, "This file is the source: choose another name for the copy");
}

// The real file dialogs: Qt keeps no memory of them in the settings folder,
// and what it remembered before (its last visited folder, from an earlier
// run or from the other dialog of this run) does not decide where they open.
TEST_F(ProgramRun, TheRealFileDialogsKeepNothingOfQtsInTheSettingsFolder) {
  std::filesystem::create_directories(dir.File("images"));
  std::filesystem::create_directories(dir.File("elsewhere"));
  ASSERT_TRUE(WritePatternFile(dir.File("images/source.img"), 1 << 20));
  const std::string qtMemory = "[FileDialog]\nlastVisited=file://" + dir.File("elsewhere") + "\n";
  const std::string qtFile = config.Path() + "/QtProject.conf";
  WriteFileBytes(qtFile, std::vector<uint8_t>(qtMemory.begin(), qtMemory.end()));
  Create();
  standIn.realFileDialogs = true;
  standIn.answers.push_back(QMessageBox::Ok);  // the first-release notice
  std::vector<std::string> openedIn;
  const auto pick = [&openedIn](const std::string& path) {
    return [&openedIn, path](QWidget* window) {
      auto* dialog = static_cast<QFileDialog*>(window);
      openedIn.push_back(dialog->directory().absolutePath().toStdString());
      dialog->selectFile(QString::fromStdString(path));
      static_cast<QDialog*>(dialog)->accept();
    };
  };
  const auto fileRowThenContinue = [](ui::DriveSelectionWindow& window) {
    return [&window](QWidget*) {
      DoubleClickRow(window.Form().DriveList, window.Form().DriveList->topLevelItemCount());
      Click(window.Form().btContinue);
    };
  };
  shown.On("FmChoose", fileRowThenContinue(program->chooseWindow));
  shown.On("QFileDialog", pick(dir.File("images/source.img")));
  shown.On("fmSelectTarget", fileRowThenContinue(program->selectTargetWindow));
  shown.On("QFileDialog", pick(dir.File("copy.img")));
  bool ready = false;
  EXPECT_EQ(Run([&] { ready = true; }), 0);
  ASSERT_TRUE(ready);
  EXPECT_EQ(MainForm().lbTargetdiskname->text().toStdString(), "[FILE] " + dir.File("copy.img"));
  // No folder remembered by the windows yet: both open in the working folder.
  const std::string working = QDir::currentPath().toStdString();
  EXPECT_EQ(openedIn, (std::vector<std::string>{working, working}));
  EXPECT_EQ(config.Stored("opendialog.dir"), dir.File("images"));
  for (const auto& entry : std::filesystem::directory_iterator(config.Path())) {
    const std::string name = entry.path().filename().string();
    if (name == "QtProject.conf") {
      const std::vector<uint8_t> bytes = ReadFileBytes(qtFile);
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), qtMemory) << "Qt wrote its memory";
    } else {
      EXPECT_EQ(name.rfind("Velkora.", 0), 0u) << name << " in the settings folder";
    }
  }
}

// The main window's layout, control by control, relative to each control's
// parent.
TEST_F(ProgramRun, TheMainWindowPlacesEachControlWhereItBelongs) {
  ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20));
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  Run([this] {
    Ui::TFmMain& f = MainForm();
    QWidget* window = &Main();
    EXPECT_EQ(window->size(), QSize(778, 497));
    struct Place {
      const char* name;
      QWidget* widget;
      QWidget* parent;
      int x, y, width, height;  // -1: any
    };
    const std::vector<Place> places = {
        {"Panel3", f.Panel3, window, 0, 0, 778, 1},
        {"Panel2", f.Panel2, window, 0, 1, 778, 72},
        {"Label1", f.Label1, f.Panel2, 10, 8, -1, -1},
        {"Label2", f.Label2, f.Panel2, 10, 30, -1, -1},
        {"lbSourceDiskName", f.lbSourceDiskName, f.Panel2, 100, 8, -1, -1},
        {"lbTargetdiskname", f.lbTargetdiskname, f.Panel2, 100, 30, -1, -1},
        {"Panel10", f.Panel10, window, 0, 73, 778, 404},
        {"pages", f.pages, f.Panel10, 10, 10, 758, 384},
        {"Panel5", f.Panel5, f.Panel1, 5, 5, -1, 160},
        {"Log_BenchMark", f.Log_BenchMark, f.Panel5, 5, 5, -1, -1},
        {"Panel7", f.Panel7, f.Panel1, 5, 165, -1, 81},
        {"GroupBox2", f.GroupBox2, f.Panel7, 10, 10, 722, 61},
        {"lbCurrentPercent", f.lbCurrentPercent, f.Panel1, 24, 283, -1, -1},
        {"lbCurrentPosition", f.lbCurrentPosition, f.Panel1, 24, 315, -1, -1},
        {"lbSpeed", f.lbSpeed, f.Panel1, 216, 283, -1, -1},
        {"btStop", f.btStop, f.Panel1, 371, 313, 94, 26},
        {"btRunBenchmarks", f.btRunBenchmarks, f.Panel1, 549, 313, 169, 26},
        {"cbVerify", f.cbVerify, f.Panel1, 477, 313, 64, 26},
        {"StatusBar", f.StatusBar, window, 0, 477, 778, 20},
    };
    for (const Place& place : places) {
      const QRect at = place.widget->geometry();
      EXPECT_EQ(place.widget->parentWidget(), place.parent) << place.name;
      EXPECT_EQ(at.x(), place.x) << place.name;
      EXPECT_EQ(at.y(), place.y) << place.name;
      if (place.width >= 0) {
        EXPECT_EQ(at.width(), place.width) << place.name;
      }
      if (place.height >= 0) {
        EXPECT_EQ(at.height(), place.height) << place.name;
      }
    }
    // Panel1 fills the page.
    EXPECT_EQ(f.Panel1->parentWidget(), f.TabSheet1);
    EXPECT_EQ(f.Panel1->geometry(), f.TabSheet1->rect());
    // The two right-aligned labels keep their right edge, 10 from the
    // panel's; their left edges follow the widths of their texts.
    for (QLabel* label : {f.lbAbout, f.lbCopyright}) {
      EXPECT_EQ(label->parentWidget(), f.Panel2);
      EXPECT_EQ(label->geometry().x() + label->geometry().width(), 768) << label->objectName().toStdString();
      EXPECT_TRUE(label->alignment() & Qt::AlignRight);
    }
    // As wide as their texts: beside a text, a click or the pointer finds
    // the panel, not the label.
    for (QLabel* label : {f.lbAbout, f.lbCopyright}) {
      EXPECT_EQ(label->width(), label->sizeHint().width()) << label->objectName().toStdString();
      const QPoint beside(label->geometry().x() - 5, label->geometry().center().y());
      EXPECT_NE(f.Panel2->childAt(beside), label) << label->objectName().toStdString();
      EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    }
    EXPECT_EQ(f.lbAbout->geometry().y(), 8);
    EXPECT_EQ(f.lbCopyright->geometry().y(), 52);
    // Verify sits in free space between Stop and START.
    for (QWidget* child : f.Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child != f.cbVerify) {
        EXPECT_FALSE(child->geometry().intersects(f.cbVerify->geometry())) << child->objectName().toStdString();
      }
    }
    EXPECT_GE(f.cbVerify->geometry().width(), f.cbVerify->sizeHint().width()) << "its text is not cut off";
    // Nothing on the page is cut off by its edges.
    for (QWidget* child : f.Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      EXPECT_TRUE(f.Panel1->rect().contains(child->geometry())) << child->objectName().toStdString();
  });
}

TEST_F(ProgramRun, TheAgreementOpensCentredOnTheScreenAndEscapeIsNoAnswer) {
  std::filesystem::remove(config.File(AgreementKey()));
  QRect placed, frame, screen;
  bool openAfterEscape = false;
  shown.On("fmLicenseAgreement", [&](QWidget* window) {
    placed = window->geometry();
    frame = window->frameGeometry();
    screen = window->screen()->availableGeometry();
    TypeKey(window, Qt::Key_Escape);
    PressKey(window, Qt::Key_Escape);
    openAfterEscape = window->isVisible();
    if (openAfterEscape) Click(static_cast<ui::TfmLicenseAgreement*>(window)->Form().Button1);
  });
  Create();
  EXPECT_TRUE(openAfterEscape) << "Escape answered the agreement";
  EXPECT_FALSE(program->agreementWindow.Declined());
  EXPECT_EQ(config.Stored(AgreementKey()), "1");
  EXPECT_EQ(placed.size(), QSize(618, 388));
  // Centred, give or take the frame that the platform puts around it.
  const QPoint off = placed.center() - screen.center();
  EXPECT_LE(std::abs(off.x()), frame.width() - placed.width())
      << "placed at " << placed.x() << "," << placed.y() << " on a screen of " << screen.width() << "x"
      << screen.height();
  EXPECT_LE(std::abs(off.y()), frame.height() - placed.height())
      << "placed at " << placed.x() << "," << placed.y() << " on a screen of " << screen.width() << "x"
      << screen.height();
}

TEST_F(ProgramRun, OnlyTheLeftButtonOpensAbout) {
  Create();
  int opened = 0;
  for (int i = 0; i < 3; ++i)
    shown.On("fmAbout", [&opened](QWidget* about) {
      ++opened;
      static_cast<QDialog*>(about)->accept();
    });
  QTest::mouseClick(MainForm().lbAbout, Qt::RightButton);
  QTest::mouseClick(MainForm().lbAbout, Qt::MiddleButton);
  EXPECT_EQ(opened, 0);
  QTest::mouseClick(MainForm().lbAbout, Qt::LeftButton);
  EXPECT_EQ(opened, 1);
}

// Holds the copying thread at a step of START until the test has looked.

// START is on while the question is open and goes off at the Yes, through
// locking, copying and releasing, until START has ended; Stop is on only
// while the job copies.
TEST_F(ProgramRun, StartIsOnDuringTheQuestionAndOffFromTheYesToTheEndOfStart) {
  std::vector<std::string> calls;
  TestDrives* drives = ImageToTestDrive(calls, false);
  Gate locking, releasing;
  drives->reached = [&](const std::string& step) { (step == "lock" ? locking : releasing).Wait(); };
  std::vector<std::string> seen;
  const auto look = [&](const std::string& state) {
    seen.push_back(state + ": START " + (MainForm().btRunBenchmarks->isEnabled() ? "on" : "off") + ", Stop " +
                   (MainForm().btStop->isEnabled() ? "on" : "off"));
  };
  Run([&] {
    standIn.whileAsked = [&](QMessageBox&) { look("confirming"); };
    standIn.answers.push_back(QMessageBox::Yes);
    Click(MainForm().btRunBenchmarks);
    EXPECT_TRUE(QTest::qWaitFor([&] { return locking.reached.load(); }));
    look("locking");
    locking.open = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return releasing.reached.load(); }, 60000));
    QTest::qWait(100);  // what the job posted before the release has arrived
    look("releasing");
    releasing.open = true;
    EXPECT_TRUE(QTest::qWaitFor([this] { return !Main().CopyInProgress(); }, 60000));
    look("ready");
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"confirming: START on, Stop off", "locking: START off, Stop off",
                                            "releasing: START off, Stop off", "ready: START on, Stop off"}));
  EXPECT_EQ(Log().back(), "Task complete.");
}

// The question on a real box, answered by real keys: Return held down since
// an earlier box (the keyboard repeating it) answers Cancel, so no drive is
// overwritten by it; the Y key is a deliberate Yes.
TEST_F(ProgramRun, AHeldReturnCannotOverwriteADriveTheYKeyDoes) {
  std::vector<std::string> calls;
  ImageToTestDrive(calls, false);
  const std::vector<uint8_t> driveBefore = ReadFileBytes(dir.File("drive.img"));
  shown.On("TaskDialog", [](QWidget* box) { HoldKey(box, Qt::Key_Return, 5); });
  shown.On("TaskDialog", [](QWidget* box) { TypeKey(box, Qt::Key_Y); });
  Run([&] {
    standIn.answers.push_back(QMessageBox::NoButton);  // the person answers on the real box
    StartAndWait();
    EXPECT_EQ(Main().LastOutcome(), StartOutcome::NotConfirmed);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(ReadFileBytes(dir.File("drive.img")), driveBefore);
    EXPECT_TRUE(MainForm().btRunBenchmarks->isEnabled());
    standIn.answers.push_back(QMessageBox::NoButton);
    StartAndWait();
    EXPECT_EQ(Main().LastOutcome(), StartOutcome::Completed);
  });
  EXPECT_EQ(standIn.boxes.size(), 3u);
  EXPECT_EQ(ReadFileBytes(dir.File("drive.img")), ReadFileBytes(dir.File("source.img")));
}

}  // namespace
}  // namespace velkora::testing

#include "program_test.moc"
