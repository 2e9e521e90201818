#pragma once
// The main window (TFmMain): the copy log, the progress, START and Stop, and
// the copy workflow that runs when it is first shown.
#include <memory>
#include <string>
#include <vector>

#include "common/copy_log.h"
#include "winui/window_base.h"
#include "workflow/copy_session.h"
#include "workflow/copy_worker.h"
#include "workflow/opening_sequence.h"

namespace velkora::winui {

class TFmChoose;
class TfmSelectTarget;
class TfmAbout;

class TFmMain final : public Window, public LogSink, public OpeningWindows, public CopyWindow {
 public:
  explicit TFmMain(std::vector<std::string> arguments);
  ~TFmMain() override;

  // The other windows, created after this one.
  void SetWindows(TFmChoose* choose, TfmSelectTarget* selectTarget, TfmAbout* about);
  CopySession& Session() { return session_; }

  bool Debug() const { return log_.Debug(); }
  bool CopyInProgress() const { return worker_ != nullptr; }
  bool EndpointsOpen() const { return session_.IsOpen(); }
  StartOutcome LastOutcome() const { return lastOutcome_; }
  // The copy log's lines as they are shown.
  const std::vector<std::string>& LogLines() const { return logLines_; }
  // The text of a status bar panel (0 to 2).
  std::string StatusPanelText(int panel) const;

  // Shows the window and, from the message loop, runs the opening sequence.
  void Show();

  // What a copy shows, on the window's own thread (the worker posts them).
  void AppendLogLine(const std::string& line) override;
  void SetProgress(int percent) override;
  void SetPercentText(const std::string& text) override;
  void SetPositionText(const std::string& text) override;
  void SetSpeedText(const std::string& text) override;
  void CopyRunning(bool running) override;
  bool AskOverwrite(const std::string& targetText) override;
  void CopyEnded(const StartResult& result) override;

  // The windows of the opening sequence.
  void ShowWarning(const TaskDialogText& text) override;
  void ShowFatalError(const std::string& text, const std::string& caption) override;
  void StartupChecksPassed() override;
  bool ChooseSource(CopySession& session) override;
  bool ChooseTarget(CopySession& session) override;
  void ShowEndpoints(const std::string& sourceText, const std::string& targetText) override;

 protected:
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Command(HWND control, int id, int code) override;
  void LinkMouse(HWND label, LinkEvent event) override;
  void CloseBox() override;

 private:
  void CreateControls();
  void FormCreate();
  void FormShow();
  void FormClose();
  void btRunBenchmarksClick();
  void btStopClick();
  void cbVerifyClick();
  void lbAboutClick();
  void lbCopyrightClick();
  void ReportNotMountedAgain(const StartResult& result);
  void ReportIncompleteTarget(const StartResult& result);
  // A right-aligned label as wide as its text, its right edge kept.
  void FitToTextAtRightEdge(HWND label, int rightEdge);

  std::vector<std::string> arguments_;
  TFmChoose* choose_ = nullptr;
  TfmSelectTarget* selectTarget_ = nullptr;
  TfmAbout* about_ = nullptr;
  HFONT boldFont_ = nullptr, underlinedFont_ = nullptr, largeFont_ = nullptr;

  CopySession session_;
  CopyLog log_{*this};
  std::vector<std::string> logLines_;
  // What the copy worker posts, run in order on this window's thread.
  PostedActions posted_;
  std::unique_ptr<CopyWorker> worker_;
  bool closeAfterCopy_ = false;
  bool closed_ = false;
  StartOutcome lastOutcome_ = StartOutcome::NotConfirmed;
};

}  // namespace velkora::winui
