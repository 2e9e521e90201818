#pragma once
// The main window (TFmMain): the copy log, the progress, START and Stop, and
// the copy workflow that runs when it is first shown.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/copy_view.h"
#include "devices/drive_enumeration.h"
#include "platform/clock.h"
#include "workflow/copy_workflow.h"

namespace Ui {
class TFmMain;
}
class QLabel;

namespace velkora::ui {

class TFmChoose;
class TfmSelectTarget;
class TfmAbout;

class TFmMain final : public QDialog, public CopyView, public CopyFrontEnd {
  Q_OBJECT

 public:
  TFmMain(std::vector<std::string> arguments, QWidget* parent = nullptr);
  ~TFmMain() override;

  // The other windows, created after this one.
  void SetWindows(TFmChoose* choose, TfmSelectTarget* selectTarget, TfmAbout* about);
  // Replaces the drive services and the drive lists (tests bring their own).
  void SetDriveServices(std::unique_ptr<DriveServices> drives);
  void SetDriveEnumeration(std::function<Enumeration(EndpointState&)> source,
                           std::function<Enumeration(EndpointState&)> target);

  Ui::TFmMain& Form() { return *ui_; }
  QLabel* StatusPanel(int index) const { return statusPanels_[index]; }
  bool Debug() const { return log_.Debug(); }
  bool CopyInProgress() const { return copyInProgress_; }
  // Whether both endpoints are open (false after the window closed).
  bool EndpointsOpen() const { return endpoints_.source && endpoints_.target; }
  // The outcome of the last START.
  StartOutcome LastOutcome() const { return lastOutcome_; }
  void StartupChecks();

 signals:
  // The opening sequence has named both endpoints: START can be pressed.
  void Ready();

 public:
  // CopyView.
  void AppendLogLine(const std::string& line) override;
  void SetProgress(int percent) override;
  void SetPercentText(const std::string& text) override;
  void SetPositionText(const std::string& text) override;
  void SetSpeedText(const std::string& text) override;
  std::string SpeedText() const override;
  void PumpEvents() override;
  bool StopRequested() const override { return stopRequest_; }
  void ClearStopRequest() override { stopRequest_ = false; }

  // CopyFrontEnd.
  bool ConfirmOverwrite(const std::string& targetText) override;
  void CopyRunning(bool running) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override {}  // Escape does not close the main window
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void EndDriveQuestionsFailed(const Enumeration& enumeration);
  void FormClose();
  void btRunBenchmarksClick();
  // Mount points are names: shown with their control characters escaped.
  void ReportNotMountedAgain(const std::vector<std::string>& failures);
  void btStopClick() { stopRequest_ = true; }
  void lbAboutClick();
  void lbCopyrightClick();
  void SetCopyrightColour(const QColor& colour);

  std::unique_ptr<Ui::TFmMain> ui_;
  std::vector<std::string> arguments_;
  QLabel* statusPanels_[3] = {};
  TFmChoose* choose_ = nullptr;
  TfmSelectTarget* selectTarget_ = nullptr;
  TfmAbout* about_ = nullptr;

  EndpointState state_;
  OpenEndpoints endpoints_;
  CopyLog log_{*this};
  platform::LocalWallClock clock_;
  std::unique_ptr<DriveServices> drives_;
  std::function<Enumeration(EndpointState&)> enumerateSourceDrives_;
  std::function<Enumeration(EndpointState&)> enumerateTargetDrives_;
  bool stopRequest_ = false;
  bool shownBefore_ = false;
  bool copyInProgress_ = false;
  bool closeAfterCopy_ = false;
  StartOutcome lastOutcome_ = StartOutcome::NotConfirmed;
};

}  // namespace velkora::ui
