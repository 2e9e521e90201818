#pragma once
// The stages of a copy that run on threads of their own (reading a source
// ahead, decoding a container, hashing what is written) and the bounded
// queues between them. A pipeline has one stop, which its owner raises, a
// stage that fails raises, and the pipeline's end raises: every wait of its
// stages sees it, those on its queues and, through platform::WatchedStop,
// those on slow descriptors (a stalled pipe). A stage that throws ends the
// pipeline with a failure its owner reports, never the program.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/stop_event.h"

namespace velkora {

class Pipeline {
 public:
  Pipeline() = default;
  ~Pipeline() { StopAndWait(); }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Runs `stage` on a thread of its own, until it returns, sees the stop or throws.
  void Start(std::function<void()> stage);
  // Raises the stop; every wait of the stages ends.
  void Stop();
  // Raises the stop and waits for the stages to end. An owner calls it
  // before the queues and buffers its stages use go.
  void StopAndWait();
  bool Stopped() const { return stop_.Raised(); }
  // What the first stage that threw said; empty while none has.
  std::string FailureText() const;

 private:
  template <typename T>
  friend class BoundedQueue;
  void RunGuarded(const std::function<void()>& stage);
  void Fail(const std::string& text);

  platform::StopEvent stop_;
  mutable std::mutex mutex_;  // also guards the pipeline's queues
  std::condition_variable changed_;
  std::string failure_;
  std::vector<std::thread> threads_;
};

// The line that ends a copy whose stage failed with `failure`.
std::string StageFailureLine(const std::string& failure);

// A waiter that cannot be woken (a stop given by a signal, or by a window
// between blocks) is asked this often whether to give up.
inline constexpr int kGiveUpSliceMs = 100;

// Items passed from one stage to the next, at most `capacity` waiting.
template <typename T>
class BoundedQueue {
 public:
  BoundedQueue(Pipeline& pipeline, size_t capacity) : pipeline_(pipeline), capacity_(capacity) {}

  // Waits for room; false once the pipeline has stopped (the item is dropped).
  bool Push(T item) {
    std::unique_lock<std::mutex> lock(pipeline_.mutex_);
    pipeline_.changed_.wait(lock, [this] { return pipeline_.Stopped() || items_.size() < capacity_; });
    if (pipeline_.Stopped()) return false;
    items_.push_back(std::move(item));
    ++unfinished_;
    pipeline_.changed_.notify_all();
    return true;
  }

  // Nothing more comes: Pop gives what waits, then nothing.
  void Close() {
    std::lock_guard<std::mutex> lock(pipeline_.mutex_);
    closed_ = true;
    pipeline_.changed_.notify_all();
  }

  // The next item, waiting for it; nothing once the queue is closed and
  // empty, the pipeline has stopped, or `giveUp` says so.
  std::optional<T> Pop(const std::function<bool()>& giveUp = {}) {
    std::unique_lock<std::mutex> lock(pipeline_.mutex_);
    const auto ready = [this] { return !items_.empty() || closed_ || pipeline_.Stopped(); };
    while (!ready()) {
      if (!giveUp) {
        pipeline_.changed_.wait(lock, ready);
        break;
      }
      pipeline_.changed_.wait_for(lock, std::chrono::milliseconds(kGiveUpSliceMs), ready);
      if (!ready() && giveUp()) return std::nullopt;
    }
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    pipeline_.changed_.notify_all();
    return item;
  }

  // The item popped last is dealt with (see WaitUntilDone).
  void Done() {
    std::lock_guard<std::mutex> lock(pipeline_.mutex_);
    --unfinished_;
    pipeline_.changed_.notify_all();
  }

  // Waits until every item pushed was popped and done; false when the
  // pipeline stopped first.
  bool WaitUntilDone() {
    std::unique_lock<std::mutex> lock(pipeline_.mutex_);
    pipeline_.changed_.wait(lock, [this] { return unfinished_ == 0 || pipeline_.Stopped(); });
    return unfinished_ == 0;
  }

  bool Empty() const {
    std::lock_guard<std::mutex> lock(pipeline_.mutex_);
    return items_.empty();
  }

  // Closed, and everything in it popped.
  bool Drained() const {
    std::lock_guard<std::mutex> lock(pipeline_.mutex_);
    return closed_ && items_.empty();
  }

 private:
  Pipeline& pipeline_;
  const size_t capacity_;
  std::deque<T> items_;
  size_t unfinished_ = 0;
  bool closed_ = false;
};

}  // namespace velkora
