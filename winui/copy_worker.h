#pragma once
// START on a thread of its own, so that the window answers at once while a
// copy runs. What the copy shows (log lines, progress, the question before a
// drive is overwritten) reaches the window through its message queue, in the
// order it was said.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "common/copy_log.h"
#include "common/copy_view.h"
#include "winui/window_base.h"
#include "workflow/copy_session.h"

namespace velkora::winui {

class TFmMain;

class CopyWorker final : public CopyView, public CopyFrontEnd {
 public:
  // Starts START at once; the window hears of its end through CopyEnded.
  CopyWorker(TFmMain& window, CopySession& session, StartOptions options, bool debug, std::string speedText);
  // Asks a copy still running to stop, answers an open question no, and
  // waits for the end.
  ~CopyWorker() override;
  CopyWorker(const CopyWorker&) = delete;
  CopyWorker& operator=(const CopyWorker&) = delete;

  void RequestStop() { stop_ = true; }
  void AbandonQuestion() { abandoned_ = true; }

  // CopyView and CopyFrontEnd, called on the copying thread.
  void AppendLogLine(const std::string& line) override;
  void SetProgress(int percent) override;
  void SetPercentText(const std::string& text) override;
  void SetPositionText(const std::string& text) override;
  void SetSpeedText(const std::string& text) override;
  std::string SpeedText() const override;
  // The window has its own message loop; nothing to serve here.
  void PumpEvents() override {}
  bool StopRequested() const override { return stop_; }
  void ClearStopRequest() override { stop_ = false; }
  bool ConfirmOverwrite(const std::string& targetText) override;
  void CopyRunning(bool running) override;

 private:
  void Run(CopySession& session);

  TFmMain& window_;
  Bridge bridge_;
  StartOptions options_;
  CopyLog log_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> abandoned_ = false;
  mutable std::mutex speedMutex_;
  std::string speedText_;
  std::thread thread_;
};

}  // namespace velkora::winui
