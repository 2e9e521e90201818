// The whole program in the offscreen platform: the agreement, the opening
// sequence through both windows, START, Stop and closing, with every box and
// dialog answered by the stand-in and every step driven from the event loop.
#include <gtest/gtest.h>

#include <signal.h>

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "copy_fixtures.h"
#include "devices/volume_lock.h"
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

// Lists one target drive played by a file, locks as the test says, and
// records what START asked of it; the release reports the file systems the
// test names as not mounted again.
class TestDrives final : public ImageFilesOnly {
 public:
  TestDrives(std::string path, std::vector<std::string>& calls, bool lockFails,
             std::vector<std::string> notMountedAgain = {})
      : path_(std::move(path)), calls_(calls), lockFails_(lockFails), notMountedAgain_(std::move(notMountedAgain)) {}
  Enumeration ListTargetDrives(EndpointState& state) override {
    state.TargetTable.At(1) = DriveEntry(path_, 2048, 512);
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
    if (lockFails_) return Failure{EBUSY, "busy"};
    return {};
  }
  std::vector<std::string> ReleaseLockedVolumes(CopyLog&) override {
    calls_.push_back("release");
    return notMountedAgain_;
  }
  void RereadPartitionTable(platform::FileHandle&) override { calls_.push_back("reread"); }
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

  // A target drive played by a file of the test, listed before the FILE row.
  void ListTargetDrive(const std::string& path, std::vector<std::string>& calls, bool lockFails,
                       std::vector<std::string> notMountedAgain = {}) {
    WriteFileBytes(path, std::vector<uint8_t>(1 << 20));
    Main().Session().UseDriveServices(std::make_unique<TestDrives>(path, calls, lockFails, std::move(notMountedAgain)));
  }

  // An image source and a target drive played by a file, through the windows.
  void ImageToTestDrive(std::vector<std::string>& calls, bool lockFails) {
    ASSERT_TRUE(WritePatternFile(dir.File("source.img"), 1 << 20));
    Create();
    ListTargetDrive(dir.File("drive.img"), calls, lockFails);
    ChooseThroughWindows(dir.File("source.img"), "");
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
                MainForm().lbTargetdiskname->text().toStdString());
  EXPECT_EQ(standIn.boxes[1].buttons, QMessageBox::Yes | QMessageBox::Cancel);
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
  Create();
  Main().Session().UseDriveServices(MakeSystemDriveServices());
  ChooseSourceThroughWindow(dir.File("source.img"));
  // The row is looked up in the list as the window shows it: other tests
  // attach and detach loop devices all the time.
  bool listed = false;
  shown.On("fmSelectTarget", [this, &fs, &listed](QWidget*) {
    const EndpointState& state = Main().Session().State();
    for (int position = 1; position <= state.TargetCount && !listed; ++position) {
      if (state.TargetTable.At(position).DevicePath != fs->Device()) continue;
      listed = true;
      ClickRow(program->selectTargetWindow.Form().DriveList, position);
      Click(program->selectTargetWindow.Form().btContinue);
    }
    if (!listed) PressKey(program->selectTargetWindow.Form().DriveList, Qt::Key_Escape);
  });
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

// A source that takes a while to copy, longer than a loaded machine needs to
// answer a click: sparse, so that reading it costs no disk. The tests stop
// the copy long before its end.
void LongSource(const std::string& path) {
  WriteFileBytes(path, {});
  std::filesystem::resize_file(path, 8LL << 30);
}

TEST_F(ProgramRun, StopDuringACopyEndsItWithTheCancelledLineAndEnablesStart) {
  LongSource(dir.File("source.img"));
  Create();
  ChooseThroughWindows(dir.File("source.img"), dir.File("target.img"));
  Run([this] {
    Click(MainForm().btRunBenchmarks);
    ASSERT_TRUE(QTest::qWaitFor([this] { return MainForm().btStop->isEnabled(); }));
    EXPECT_FALSE(MainForm().btRunBenchmarks->isEnabled()) << "START is off while the copy runs";
    Click(MainForm().btStop);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !Main().CopyInProgress(); }, 60000));
    EXPECT_EQ(Main().LastOutcome(), StartOutcome::Cancelled);
    EXPECT_TRUE(MainForm().btRunBenchmarks->isEnabled());
    EXPECT_FALSE(MainForm().btStop->isEnabled());
  });
  EXPECT_EQ(Log().back().rfind("Operation cancelled at offset ", 0), 0u) << Log().back();
  EXPECT_LT(std::filesystem::file_size(dir.File("target.img")), uintmax_t{2} << 30);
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

// Records the addresses the windows ask the desktop to open.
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

}  // namespace
}  // namespace velkora::testing

#include "program_test.moc"
