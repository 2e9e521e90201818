#include "workflow/copy_worker.h"

#include <chrono>
#include <future>
#include <memory>

namespace velkora {
namespace {

constexpr auto kQuestionCheck = std::chrono::milliseconds(50);

}  // namespace

// A queue that holds actions already has a wake on its way, or a RunPending
// that has not yet come to its end.
void PostedActions::Post(Action action) {
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    wasEmpty = actions_.empty();
    actions_.push_back(std::move(action));
  }
  if (wasEmpty) wake_();
}

void PostedActions::RunPending() {
  for (;;) {
    Action next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (actions_.empty()) return;
      next = std::move(actions_.front());
      actions_.pop_front();
    }
    // Run outside the lock: an action may open a modal box whose loop runs
    // the actions posted meanwhile.
    next();
  }
}

CopyWorker::CopyWorker(CopyWindow& window, PostToWindow post, CopySession& session, StartOptions options, bool debug,
                       std::string speedText)
    : window_(window),
      post_(std::move(post)),
      options_(std::move(options)),
      log_(*this, debug),
      speedText_(std::move(speedText)) {
  thread_ = std::thread([this, &session] { Run(session); });
}

CopyWorker::~CopyWorker() {
  abandoned_ = true;
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// The posted actions hold the window, never the worker: they may run after
// the worker has gone.
void CopyWorker::Run(CopySession& session) {
  const StartResult result = session.Start(*this, log_, *this, options_);
  CopyWindow* window = &window_;
  post_([window, result] { window->CopyEnded(result); });
}

void CopyWorker::AppendLogLine(const std::string& line) {
  CopyWindow* window = &window_;
  post_([window, line] { window->AppendLogLine(line); });
}

void CopyWorker::SetProgress(int percent) {
  CopyWindow* window = &window_;
  post_([window, percent] { window->SetProgress(percent); });
}

void CopyWorker::SetPercentText(const std::string& text) {
  CopyWindow* window = &window_;
  post_([window, text] { window->SetPercentText(text); });
}

void CopyWorker::SetPositionText(const std::string& text) {
  CopyWindow* window = &window_;
  post_([window, text] { window->SetPositionText(text); });
}

void CopyWorker::SetSpeedText(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(speedMutex_);
    speedText_ = text;
  }
  CopyWindow* window = &window_;
  post_([window, text] { window->SetSpeedText(text); });
}

std::string CopyWorker::SpeedText() const {
  std::lock_guard<std::mutex> lock(speedMutex_);
  return speedText_;
}

void CopyWorker::ShowBytes(const ByteProgress& progress) {
  CopyWindow* window = &window_;
  post_([window, progress] { window->ShowBytes(progress); });
}

void CopyWorker::CopyRunning(bool running) {
  CopyWindow* window = &window_;
  post_([window, running] { window->CopyRunning(running); });
}

// The question is a box of the window's; this thread waits for its answer,
// or for the program to close.
bool CopyWorker::ConfirmOverwrite(const std::string& targetText) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  CopyWindow* window = &window_;
  post_([window, answer, targetText] { answer->set_value(window->AskOverwrite(targetText)); });
  while (answered.wait_for(kQuestionCheck) != std::future_status::ready)
    if (abandoned_) return false;
  return answered.get();
}

}  // namespace velkora
