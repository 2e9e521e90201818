#pragma once
// START on a thread of its own, so that the window answers at once while a
// copy runs. Everything the copy shows (log lines, progress, the question
// before a drive is overwritten, the end) reaches the window on the window's
// own thread, in the order it was said, through a posting function that the
// front end supplies (its event loop's queue). No window system is known
// here.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "common/copy_log.h"
#include "common/copy_view.h"
#include "workflow/copy_session.h"

namespace velkora {

// What a copy shows, called on the window's own thread only.
class CopyWindow {
 public:
  virtual ~CopyWindow() = default;
  virtual void AppendLogLine(const std::string& line) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual void SetPercentText(const std::string& text) = 0;
  virtual void SetPositionText(const std::string& text) = 0;
  virtual void SetSpeedText(const std::string& text) = 0;
  // Byte counts after each block, for a window that shows them.
  virtual void ShowBytes(const ByteProgress&) {}
  // Stop is enabled only while the job runs.
  virtual void CopyRunning(bool running) = 0;
  // The question before a drive is overwritten, asked modally; true for Yes.
  virtual bool AskOverwrite(const std::string& targetText) = 0;
  // START has ended; the last thing the worker posts. The window may destroy
  // the worker here.
  virtual void CopyEnded(const StartResult& result) = 0;
};

// An action to run on the window's thread after every action posted before
// it. Called from the copying thread. An action posted after the window has
// gone may be dropped (Qt drops it with its context object).
using Action = std::function<void()>;
using PostToWindow = std::function<void(Action)>;

// A queue of actions for a window system whose messages carry no closures
// (Win32): Post keeps the action and calls wake (PostMessage to the window,
// say) when the queue was empty; the window's handler of that message calls
// RunPending on its thread. One message stands for every action queued
// behind it, so a fast copy cannot fill the window's message queue.
class PostedActions {
 public:
  explicit PostedActions(std::function<void()> wake) : wake_(std::move(wake)) {}
  // Thread-safe.
  void Post(Action action);
  // Runs every action posted so far, oldest first; those an action posts
  // meanwhile run in the same call. Called on the window's thread only.
  void RunPending();
  // A posting function over this queue, for a CopyWorker.
  PostToWindow Poster() {
    return [this](Action action) { Post(std::move(action)); };
  }

 private:
  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<Action> actions_;
};

class CopyWorker final : public CopyView, public CopyFrontEnd {
 public:
  // Starts START at once; the window hears of its end through CopyEnded.
  // speedText is what the window shows now (the last copy's speed).
  CopyWorker(CopyWindow& window, PostToWindow post, CopySession& session, StartOptions options, bool debug,
             std::string speedText);
  // Asks a copy still running to stop, answers an open question no, and
  // waits for the end.
  ~CopyWorker() override;
  CopyWorker(const CopyWorker&) = delete;
  CopyWorker& operator=(const CopyWorker&) = delete;

  // Stop: the copy ends after the block in progress.
  void RequestStop() { stop_ = true; }
  // The program is closing: a question still waiting is answered no.
  void AbandonQuestion() { abandoned_ = true; }

  // CopyView and CopyFrontEnd, called on the copying thread.
  void AppendLogLine(const std::string& line) override;
  void SetProgress(int percent) override;
  void SetPercentText(const std::string& text) override;
  void SetPositionText(const std::string& text) override;
  void SetSpeedText(const std::string& text) override;
  std::string SpeedText() const override;
  void ShowBytes(const ByteProgress& progress) override;
  // The window has its own event loop; nothing to serve here.
  void PumpEvents() override {}
  bool StopRequested() const override { return stop_; }
  void ClearStopRequest() override { stop_ = false; }
  bool ConfirmOverwrite(const std::string& targetText) override;
  void CopyRunning(bool running) override;

 private:
  void Run(CopySession& session);

  CopyWindow& window_;
  PostToWindow post_;
  StartOptions options_;
  CopyLog log_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> abandoned_ = false;
  mutable std::mutex speedMutex_;
  std::string speedText_;
  std::thread thread_;
};

}  // namespace velkora
