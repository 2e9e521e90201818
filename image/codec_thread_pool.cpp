#include "image/codec_thread_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace velkora {

// One Run's tasks. It lives in the frame of the thread that called Run,
// which waits until no helper refers to it any more.
struct CodecThreadPool::Job {
  Task task;
  void* context;
  int count;
  int helpersWanted;
  std::atomic<int> next{0};  // the next index nobody has taken yet
  int helpers = 0;           // helpers working on it, guarded by mutex_
  Job* link = nullptr;       // the next posted job, guarded by mutex_

  // Takes indices until none are left.
  void Work() {
    for (int i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      task(context, i);
    }
  }

  bool WantsHelp() const { return helpers < helpersWanted && next.load(std::memory_order_relaxed) < count; }
};

CodecThreadPool& CodecThreadPool::Shared() {
  // Never destroyed: helpers wait on it for the life of the process, and a
  // caller may still be compressing while static objects are torn down.
  static CodecThreadPool* const pool = [] {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return new CodecThreadPool(std::min(cores, 64) - 1);
  }();
  return *pool;
}

CodecThreadPool::CodecThreadPool(int helpers) : helpers_(helpers) {
  for (int i = 0; i < helpers_; ++i) std::thread([this] { HelperLoop(); }).detach();
}

void CodecThreadPool::Run(int count, int maxThreads, Task task, void* context) {
  const int helpersWanted = std::min({maxThreads - 1, helpers_, count - 1});
  if (helpersWanted <= 0) {
    for (int i = 0; i < count; ++i) task(context, i);
    return;
  }
  Job job{task, context, count, helpersWanted};
  {
    std::lock_guard lock(mutex_);
    job.link = jobs_;
    jobs_ = &job;
  }
  work_.notify_all();
  job.Work();
  std::unique_lock lock(mutex_);
  Remove(&job);
  idle_.wait(lock, [&] { return job.helpers == 0; });
}

CodecThreadPool::Job* CodecThreadPool::JobWantingHelp() {
  for (Job* job = jobs_; job != nullptr; job = job->link) {
    if (job->WantsHelp()) return job;
  }
  return nullptr;
}

void CodecThreadPool::Remove(Job* job) {
  for (Job** at = &jobs_; *at != nullptr; at = &(*at)->link) {
    if (*at == job) {
      *at = job->link;
      return;
    }
  }
}

void CodecThreadPool::HelperLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    Job* job = nullptr;
    work_.wait(lock, [&] { return (job = JobWantingHelp()) != nullptr; });
    ++job->helpers;
    lock.unlock();
    job->Work();
    lock.lock();
    // The job's owner waits for this before its frame, and the job, go away.
    if (--job->helpers == 0) idle_.notify_all();
  }
}

}  // namespace velkora
