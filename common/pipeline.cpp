#include "common/pipeline.h"

#include <exception>

namespace velkora {

void Pipeline::Start(std::function<void()> stage) {
  threads_.emplace_back([this, stage = std::move(stage)] { RunGuarded(stage); });
}

void Pipeline::RunGuarded(const std::function<void()>& stage) {
  // A stage's waits on descriptors end with the pipeline's stop.
  const platform::WatchedStop watched(stop_);
  try {
    stage();
  } catch (const std::exception& error) {
    Fail(error.what());
  } catch (...) {
    Fail("unknown failure");
  }
}

void Pipeline::Fail(const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (failure_.empty()) failure_ = text.empty() ? "unknown failure" : text;
  }
  // The other stages must not wait for one that is gone.
  Stop();
}

void Pipeline::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_.Raise();
  changed_.notify_all();
}

void Pipeline::StopAndWait() {
  Stop();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

std::string StageFailureLine(const std::string& failure) {
  return "Internal error in the copy (" + failure + "), aborting.";
}

std::string Pipeline::FailureText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

}  // namespace velkora
