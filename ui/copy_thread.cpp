#include "ui/copy_thread.h"

#include <QMetaObject>
#include <chrono>
#include <future>

#include "ui/main_window.h"

namespace velkora::ui {
namespace {

constexpr auto kQuestionCheck = std::chrono::milliseconds(50);

// Runs the action on the window's thread, after everything posted before it.
// The action holds the window, never the thread object: it may run after the
// copy has ended.
template <typename Action>
void Post(TFmMain& window, Action action) {
  QMetaObject::invokeMethod(&window, std::move(action), Qt::QueuedConnection);
}

}  // namespace

CopyThread::CopyThread(TFmMain& window, CopySession& session, StartOptions options, bool debug, std::string speedText)
    : window_(window), options_(std::move(options)), log_(*this, debug), speedText_(std::move(speedText)) {
  thread_ = std::thread([this, &session] { Run(session); });
}

CopyThread::~CopyThread() {
  abandoned_ = true;
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void CopyThread::Run(CopySession& session) {
  const StartResult result = session.Start(*this, log_, *this, options_);
  TFmMain* window = &window_;
  Post(window_, [window, result] { window->CopyEnded(result); });
}

void CopyThread::AppendLogLine(const std::string& line) {
  TFmMain* window = &window_;
  Post(window_, [window, line] { window->AppendLogLine(line); });
}

void CopyThread::SetProgress(int percent) {
  TFmMain* window = &window_;
  Post(window_, [window, percent] { window->SetProgress(percent); });
}

void CopyThread::SetPercentText(const std::string& text) {
  TFmMain* window = &window_;
  Post(window_, [window, text] { window->SetPercentText(text); });
}

void CopyThread::SetPositionText(const std::string& text) {
  TFmMain* window = &window_;
  Post(window_, [window, text] { window->SetPositionText(text); });
}

void CopyThread::SetSpeedText(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(speedMutex_);
    speedText_ = text;
  }
  TFmMain* window = &window_;
  Post(window_, [window, text] { window->SetSpeedText(text); });
}

std::string CopyThread::SpeedText() const {
  std::lock_guard<std::mutex> lock(speedMutex_);
  return speedText_;
}

void CopyThread::CopyRunning(bool running) {
  TFmMain* window = &window_;
  Post(window_, [window, running] { window->CopyRunning(running); });
}

// The question is a box of the window's; this thread waits for its answer,
// or for the program to close.
bool CopyThread::ConfirmOverwrite(const std::string& targetText) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  TFmMain* window = &window_;
  Post(window_, [window, answer, targetText] { answer->set_value(window->AskOverwrite(targetText)); });
  while (answered.wait_for(kQuestionCheck) != std::future_status::ready)
    if (abandoned_) return false;
  return answered.get();
}

}  // namespace velkora::ui
