#pragma once
// The main window (TFmMain): the copy log, the progress, START and Stop, and
// the copy workflow that runs when it is first shown.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/copy_log.h"
#include "workflow/copy_session.h"
#include "workflow/copy_worker.h"

namespace Ui {
class TFmMain;
}
class QLabel;
class QPoint;

namespace velkora::ui {

class TFmChoose;
class TfmSelectTarget;
class TfmAbout;
class MainWindowOpening;

class TFmMain final : public QDialog, public LogSink, public CopyWindow {
  Q_OBJECT

 public:
  TFmMain(std::vector<std::string> arguments, QWidget* parent = nullptr);
  ~TFmMain() override;

  // The other windows, created after this one.
  void SetWindows(TFmChoose* choose, TfmSelectTarget* selectTarget, TfmAbout* about);
  // The program's one copy session (tests give it drive services of their own).
  CopySession& Session() { return session_; }

  Ui::TFmMain& Form() { return *ui_; }
  QLabel* StatusPanel(int index) const { return statusPanels_[index]; }
  bool Debug() const { return log_.Debug(); }
  bool CopyInProgress() const { return copyWorker_ != nullptr; }
  // Whether both endpoints are open (false after the window closed).
  bool EndpointsOpen() const { return session_.IsOpen(); }
  // The outcome of the last START.
  StartOutcome LastOutcome() const { return lastOutcome_; }
  // False when the program cannot run here (it then ends).
  bool StartupChecks();

 signals:
  // The opening sequence has named both endpoints: START can be pressed.
  void Ready();
  // A START has ended, with its outcome in LastOutcome().
  void CopyFinished();

 public:
  // What a copy shows, on the window's own thread (the copy worker posts them).
  void AppendLogLine(const std::string& line) override;
  void SetProgress(int percent) override;
  void SetPercentText(const std::string& text) override;
  void SetPositionText(const std::string& text) override;
  void SetSpeedText(const std::string& text) override;
  void CopyRunning(bool running) override;
  bool AskOverwrite(const std::string& targetText) override;
  void CopyEnded(const StartResult& result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override {}  // Escape does not close the main window
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  friend class MainWindowOpening;

  void FormCreate();
  void FormShow();
  // The titles and the maker's texts, once the start-up checks passed.
  void ShowProductTexts();
  void ShowEndpoints(const std::string& sourceText, const std::string& targetText);
  void FormClose();
  void btRunBenchmarksClick();
  void btStopClick();
  void cbVerifyClick(bool checked);
  void ShowLogMenu(const QPoint& position);
  void SaveLogClick();
  // After Stop or a failed copy: a drive, or an image that got data, holds
  // only part of the source.
  void ReportIncompleteTarget(const StartResult& result);
  void lbAboutClick();
  void lbCopyrightClick();
  void SetCopyrightColour(const QColor& colour);

  std::unique_ptr<Ui::TFmMain> ui_;
  std::vector<std::string> arguments_;
  QLabel* statusPanels_[3] = {};
  TFmChoose* choose_ = nullptr;
  TfmSelectTarget* selectTarget_ = nullptr;
  TfmAbout* about_ = nullptr;

  CopySession session_;
  CopyLog log_{*this};
  std::unique_ptr<CopyWorker> copyWorker_;
  bool shownBefore_ = false;
  bool closeAfterCopy_ = false;
  StartOutcome lastOutcome_ = StartOutcome::NotConfirmed;
};

}  // namespace velkora::ui
