#include "engine/server/EngineServer.h"

#include <cstdlib>
#include <memory>

#include "engine/api/ComServer.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Message.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/user/User.h"

namespace engine {
namespace {

std::atomic<int32_t> g_idle_allowance{INT32_MAX};

constexpr DWORD kWakeMask = QS_KEY | QS_MOUSEMOVE | QS_MOUSEBUTTON | QS_POSTMESSAGE | QS_TIMER |
                            QS_PAINT | QS_SENDMESSAGE | QS_HOTKEY | QS_ALLPOSTMESSAGE;
// The idle rule's grace period, in seconds (ticks) from the start.
constexpr DWORD kGraceSeconds = 1000;

}  // namespace

EngineServer::EngineServer()
    : main_thread_id_(GetCurrentThreadId()),
      start_tick_(GetTickCount()),
      work_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

EngineServer& EngineServer::Instance() {
  static EngineServer* server = new EngineServer();
  return *server;
}

bool EngineServer::IsIdle() {
  return use_count_ <= 0 && IsComServerIdle();
}

void EngineServer::SetIdleAllowance(int32_t value) {
  g_idle_allowance = value;
}

int32_t EngineServer::IdleAllowance() {
  return g_idle_allowance;
}

DWORD EngineServer::TickMilliseconds() {
  const char* text = std::getenv("TSL_ENGINE_TICK_MS");
  long value = text ? std::strtol(text, nullptr, 10) : 0;
  return value > 0 && value <= 3600000 ? static_cast<DWORD>(value) : 1000;
}

bool EngineServer::PostWork(std::function<void()> routine) {
  bool was_empty = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    was_empty = queue_.empty();
    queue_.push_back(std::move(routine));
  }
  wake_.notify_all();
  return !was_empty || SetEvent(work_event_);
}

void EngineServer::RunQueuedWork() {
  for (;;) {
    std::function<void()> routine;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty()) {
        ResetEvent(work_event_);
        return;
      }
      routine = std::move(queue_.front());
      queue_.pop_front();
      if (queue_.empty())
        ResetEvent(work_event_);
    }
    routine();
  }
}

void EngineServer::RunUntil(const std::atomic<bool>& stop) {
  loop_thread_ = GetCurrentThreadId();
  while (!stop) {
    RunQueuedWork();
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return stop.load() || !queue_.empty(); });
  }
  RunQueuedWork();
  loop_thread_ = 0;
}

void EngineServer::Wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_.notify_all();
}

void EngineServer::RunMessageLoop() {
  loop_thread_ = GetCurrentThreadId();
  struct Leave {
    std::atomic<DWORD>& thread;
    ~Leave() { thread = 0; }
  } leave{loop_thread_};
  const DWORD tick = TickMilliseconds();
  const UINT_PTR timer = SetTimer(nullptr, 0, tick, nullptr);
  int32_t countdown = g_idle_allowance;
  for (;;) {
    HANDLE work = work_event_;
    DWORD wait = MsgWaitForMultipleObjects(1, &work, FALSE, INFINITE, kWakeMask);
    if (wait == WAIT_OBJECT_0) {
      RunQueuedWork();
      continue;
    }
    if (wait != WAIT_OBJECT_0 + 1) {
      // A wait that cannot work would spin; the engine ends instead.
      KillTimer(nullptr, timer);
      return;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        KillTimer(nullptr, timer);
        return;
      }
      if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == timer) {
        if (IsIdle()) {
          if (--countdown <= 0) {
            KillTimer(nullptr, timer);
            return;
          }
        } else {
          if (g_idle_allowance != 0 && (GetTickCount() - start_tick_) / tick > kGraceSeconds)
            g_idle_allowance = 0;
          countdown = g_idle_allowance;
        }
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

bool MainThreadCall::Invoke(std::function<void()> routine, bool wait) {
  EngineServer& server = EngineServer::Instance();
  if (!wait) {
    return server.PostWork(std::move(routine));
  }
  if (GetCurrentThreadId() == server.loop_thread()) {
    routine();
    return true;
  }
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  bool posted = server.PostWork([routine = std::move(routine), done] {
    routine();
    std::lock_guard<std::mutex> lock(done->mutex);
    done->done = true;
    done->cv.notify_all();
  });
  if (!posted)
    return false;
  std::unique_lock<std::mutex> lock(done->mutex);
  done->cv.wait(lock, [&] { return done->done; });
  return true;
}

}  // namespace engine
