// Walks through the program as a first-time user would, on whatever display
// Qt is given (tools/screenshots runs it under Xvfb), and saves a picture of
// each window: the agreement, the first-release notice, both selection
// windows, the main window after a finished copy, and the About window.
//
//   velkora_screenshots OUTDIR WORKDIR [DRIVE...]
//
// WORKDIR receives the settings and the image files; each DRIVE (a loop
// device the script attached) is listed as a drive row. Only image files are
// written: the drives are shown, never opened.
#include <stdlib.h>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>

#include "devices/drive_services.h"
#include "ui/program.h"
#include "ui_drive_selection.h"
#include "ui_license_agreement.h"
#include "ui_main_window.h"

namespace {

using namespace velkora;

QString outDir;

void Save(QWidget* window, const char* name) {
  QCoreApplication::processEvents();
  const QString path = outDir + u'/' + QLatin1String(name) + QStringLiteral(".png");
  if (!window->grab().save(path)) std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
}

// Answers every box with its first button after taking its picture, and the
// file dialogs with the prepared names.
class Tour final : public ui::UserStandIn {
 public:
  QMessageBox::StandardButton AnswerBox(QMessageBox& box) override {
    box.show();
    if (box.windowTitle() == QLatin1String("Important")) Save(&box, "notice");
    box.hide();
    return box.standardButtons() & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::Ok;
  }
  std::optional<ui::FileChoice> ChooseFile(QWidget*, const ui::FileDialogRequest& request) override {
    return ui::FileChoice{request.save ? target : source, 1};
  }
  QString source, target;
};

void DoubleClickLastRow(QTreeWidget* list) {
  const int last = list->topLevelItemCount() - 1;
  const QPoint centre = list->visualItemRect(list->topLevelItem(last)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, centre);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centre);
}

// Acts on each window once it is on the screen.
class Walk final : public QObject {
 public:
  explicit Walk(std::vector<std::string> drives) : drives_(std::move(drives)) {}
  ui::Program* program = nullptr;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    const QString name = watched->objectName();
    auto* window = static_cast<QWidget*>(watched);
    if (name == QLatin1String("fmLicenseAgreement")) {
      QTimer::singleShot(0, window, [window] {
        Save(window, "agreement");
        static_cast<ui::TfmLicenseAgreement*>(window)->Form().Button1->click();
      });
    } else if (name == QLatin1String("FmChoose") || name == QLatin1String("fmSelectTarget")) {
      const bool source = name == QLatin1String("FmChoose");
      QTimer::singleShot(0, window, [window, source] {
        auto& form = static_cast<ui::DriveSelectionWindow*>(window)->Form();
        DoubleClickLastRow(form.DriveList);
        Save(window, source ? "source-window" : "target-window");
        form.btContinue->click();
      });
    }
    return false;
  }

  const std::vector<std::string>& Drives() const { return drives_; }

 private:
  std::vector<std::string> drives_;
};

// The loop devices the tour attached, listed as drives with texts of their
// own; nothing is ever locked, since no copy goes to them.
class TourDrives final : public ImageFilesOnly {
 public:
  explicit TourDrives(std::vector<std::string> drives) : drives_(std::move(drives)) {}
  Enumeration ListSourceDrives(EndpointState& state) override { return List(state.SourceTable, state.SourceCount); }
  Enumeration ListTargetDrives(EndpointState& state) override { return List(state.TargetTable, state.TargetCount); }

 private:
  Enumeration List(TDeviceTableArray& table, int64_t& count) {
    count = 0;
    for (const std::string& drive : drives_) {
      TDeviceTable& entry = table.At(++count);
      entry = TDeviceTable{};
      entry.DevicePath = drive;
      entry.DeviceNumber = static_cast<uint32_t>(count);
      entry.IdentifyData.Model = "Loop device " + drive.substr(drive.find_last_of('/') + 1);
      entry.IdentifyData.FW = "1.0";
      entry.IdentifyData.SN = "LOOP" + std::to_string(count);
      entry.IdentifyData.BusType = 15;
      entry.IdentifyData.SectorSize = 512;
      std::ifstream size("/sys/block/" + drive.substr(drive.find_last_of('/') + 1) + "/size");
      size >> entry.IdentifyData.LBA;
    }
    table.At(++count) = FileEntry();
    return {count - 1};
  }

  std::vector<std::string> drives_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: velkora_screenshots OUTDIR WORKDIR [DRIVE...]\n");
    return 2;
  }
  outDir = QString::fromLocal8Bit(argv[1]);
  const std::string work = argv[2];
  ::setenv("XDG_CONFIG_HOME", work.c_str(), 1);
  QApplication application(argc, argv);
  Tour tour;
  tour.source = QString::fromStdString(work + "/disk.img");
  tour.target = QString::fromStdString(work + "/copy-of-disk.img");
  ui::SetUserStandIn(&tour);
  Walk walk(std::vector<std::string>(argv + 3, argv + argc));
  application.installEventFilter(&walk);

  ui::Program program({});
  walk.program = &program;
  program.mainWindow.Session().UseDriveServices(std::make_unique<TourDrives>(walk.Drives()));
  QObject::connect(&program.mainWindow, &ui::TFmMain::Ready, &program.mainWindow,
                   [&] { program.mainWindow.Form().btRunBenchmarks->click(); });
  QObject::connect(&program.mainWindow, &ui::TFmMain::CopyFinished, &program.mainWindow, [&] {
    Save(&program.mainWindow, "main-window");
    program.aboutWindow.show();
    Save(&program.aboutWindow, "about");
    program.aboutWindow.hide();
    program.mainWindow.close();
  });
  return program.Run();
}
