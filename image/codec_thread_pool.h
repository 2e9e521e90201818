#pragma once
// A small process-wide pool of threads for the block codec: one thread per
// core, the calling one included, started once on first use and kept for the
// life of the process. Several callers may use it at once; each waits only
// for its own tasks.
#include <condition_variable>
#include <mutex>

namespace velkora {

class CodecThreadPool {
 public:
  using Task = void (*)(void* context, int index);

  // The pool of this process, started on the first call.
  static CodecThreadPool& Shared();

  // Threads that can work on one Run, the caller's own included.
  int Threads() const { return helpers_ + 1; }

  // Calls task(context, i) once for every i in [0, count), on the calling
  // thread and on up to maxThreads - 1 of the pool's, and returns when all
  // calls have returned. Which thread runs which index is left to timing, so
  // tasks must not depend on it. Allocates nothing.
  void Run(int count, int maxThreads, Task task, void* context);

  CodecThreadPool(const CodecThreadPool&) = delete;
  CodecThreadPool& operator=(const CodecThreadPool&) = delete;

 private:
  struct Job;

  explicit CodecThreadPool(int helpers);
  void HelperLoop();
  Job* JobWantingHelp();
  void Remove(Job* job);

  int helpers_;
  std::mutex mutex_;
  std::condition_variable work_;  // a job was posted
  std::condition_variable idle_;  // a helper left a job
  Job* jobs_ = nullptr;           // posted jobs, guarded by mutex_
};

}  // namespace velkora
