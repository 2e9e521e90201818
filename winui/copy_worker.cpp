/*
 * Runs one copy session on a thread of its own and carries what it reports to the window as posted
 * actions, the result last. Stop requests come back through atomic flags, which the session reads
 * by way of this object. The overwrite question makes the copying thread wait for the window's
 * answer.
 */
#include "winui/copy_worker.h"

#include <chrono>
#include <future>
#include <memory>

#include "winui/main_window.h"

namespace velkora::winui {
namespace {

constexpr auto kQuestionCheck = std::chrono::milliseconds(50);

}  // namespace

// The posted actions hold the window, never this object: they may run after
// the copy has ended.
CopyWorker::CopyWorker(TFmMain& window, CopySession& session, StartOptions options, bool debug, std::string speedText)
    : window_(window),
      bridge_(window.Handle()),
      options_(std::move(options)),
      log_(*this, debug),
      speedText_(std::move(speedText)) {
  // Started last, so that Run finds the bridge, options and log already built.
  thread_ = std::thread([this, &session] { Run(session); });
}

CopyWorker::~CopyWorker() {
  // Set before the join: the window's thread, blocked there, could not answer an open question,
  // and the copy would wait forever.
  abandoned_ = true;
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void CopyWorker::Run(CopySession& session) {
  const StartResult result = session.Start(*this, log_, *this, options_);
  TFmMain* window = &window_;
  bridge_.Post([window, result] { window->CopyEnded(result); });
}

void CopyWorker::AppendLogLine(const std::string& line) {
  TFmMain* window = &window_;
  bridge_.Post([window, line] { window->AppendLogLine(line); });
}

void CopyWorker::SetProgress(int percent) {
  TFmMain* window = &window_;
  bridge_.Post([window, percent] { window->SetProgress(percent); });
}

void CopyWorker::SetPercentText(const std::string& text) {
  TFmMain* window = &window_;
  bridge_.Post([window, text] { window->SetPercentText(text); });
}

void CopyWorker::SetPositionText(const std::string& text) {
  TFmMain* window = &window_;
  bridge_.Post([window, text] { window->SetPositionText(text); });
}

void CopyWorker::SetSpeedText(const std::string& text) {
  {
    // The lock covers just the stored text and is released before the post.
    std::lock_guard<std::mutex> lock(speedMutex_);
    speedText_ = text;
  }
  TFmMain* window = &window_;
  bridge_.Post([window, text] { window->SetSpeedText(text); });
}

std::string CopyWorker::SpeedText() const {
  std::lock_guard<std::mutex> lock(speedMutex_);
  return speedText_;
}

void CopyWorker::CopyRunning(bool running) {
  TFmMain* window = &window_;
  bridge_.Post([window, running] { window->CopyRunning(running); });
}

// The question is a dialog of the window's; this thread waits for its
// answer, or for the program to close.
bool CopyWorker::ConfirmOverwrite(const std::string& targetText) {
  // Shared by both threads, so a dialog answered after this call gave up still has a promise to
  // set.
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> answered = answer->get_future();
  TFmMain* window = &window_;
  bridge_.Post([window, answer, targetText] { answer->set_value(window->AskOverwrite(targetText)); });
  // Checks between waits of 50 milliseconds whether the question was abandoned, which counts as a
  // no.
  while (answered.wait_for(kQuestionCheck) != std::future_status::ready)
    if (abandoned_) return false;
  return answered.get();
}

}  // namespace velkora::winui
