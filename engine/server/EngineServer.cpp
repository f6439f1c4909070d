#include "engine/server/EngineServer.h"

#include <memory>

namespace engine {

EngineServer& EngineServer::Instance() {
  static EngineServer* server = new EngineServer();
  return *server;
}

bool EngineServer::PostWork(std::function<void()> routine) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(routine));
  }
  wake_.notify_all();
  return true;
}

void EngineServer::RunQueuedWork() {
  for (;;) {
    std::function<void()> routine;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) {
        return;
      }
      routine = std::move(queue_.front());
      queue_.pop_front();
    }
    routine();
  }
}

void EngineServer::RunUntil(const std::atomic<bool>& stop) {
  while (!stop) {
    RunQueuedWork();
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return stop.load() || !queue_.empty(); });
  }
  RunQueuedWork();
}

void EngineServer::Wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_.notify_all();
}

bool MainThreadCall::Invoke(std::function<void()> routine, bool wait) {
  if (!wait) {
    return EngineServer::Instance().PostWork(std::move(routine));
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  EngineServer::Instance().PostWork([routine = std::move(routine), done] {
    routine();
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
  return true;
}

}  // namespace engine
