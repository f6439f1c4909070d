// The engine's main-thread work queue and client use count, as far as jobs need them: window
// work runs on the main thread through MainThreadCall records, and the post-print thread holds a
// use count while it runs. The process spine binds the real main loop to this queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace engine {

class EngineServer {
 public:
  static EngineServer& Instance();

  long AddRef() { return ++use_count_; }
  long Release() { return --use_count_; }
  long use_count() const { return use_count_; }

  // Appends a routine for the main thread.
  bool PostWork(std::function<void()> routine);
  // Main thread only: runs queued routines until the queue is empty.
  void RunQueuedWork();
  // Main thread only: waits for work and runs it until `stop` is set (test and simple loops).
  void RunUntil(const std::atomic<bool>& stop);
  // Wakes RunUntil so that it looks at its stop flag.
  void Wake();

 private:
  std::atomic<long> use_count_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
};

// A record through which a caller has routines run on the main thread.
class MainThreadCall {
 public:
  // Without `wait` posts and returns; with it returns once the routine has run.
  bool Invoke(std::function<void()> routine, bool wait);
};

}  // namespace engine
