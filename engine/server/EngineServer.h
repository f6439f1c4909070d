// The engine's spine on its main thread: the work queue through which other threads run
// routines there (window work), the client use count, the message loop with its idle rule, and
// the RPC server around that loop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/win/Types.h"

namespace engine {

class EngineServer {
 public:
  // The process-wide server, made on first use by the thread that becomes the main thread.
  static EngineServer& Instance();

  long AddRef() { return ++use_count_; }
  long Release() { return --use_count_; }
  long use_count() const { return use_count_; }
  // No client holds the engine and no automation client holds its module.
  virtual bool IsIdle();

  // Appends a routine for the main thread and wakes it.
  bool PostWork(std::function<void()> routine);
  // Main thread only: runs queued routines until the queue is empty.
  void RunQueuedWork();
  // Main thread only: waits for work and runs it until `stop` is set (tests and simple loops).
  void RunUntil(const std::atomic<bool>& stop);
  // Wakes RunUntil so that it looks at its stop flag.
  void Wake();

  // Main thread only: pumps the thread's messages and the work queue; returns on WM_QUIT or
  // when the idle rule ends the engine.
  void RunMessageLoop();
  // Serves the engine's RPC interfaces on the endpoint around RunMessageLoop; the ready event is
  // signalled only once listening has started. `world` opens the endpoint to every local user
  // (tests of the per-call checks); the engine itself keeps it to its own uid.
  void RunRpcServer(const std::u16string& endpoint, HANDLE ready_event, bool world = false);

  DWORD main_thread_id() const { return main_thread_id_; }
  // The thread inside RunMessageLoop or RunUntil, 0 when none.
  DWORD loop_thread() const { return loop_thread_; }
  DWORD start_tick() const { return start_tick_; }
  // Tests: counts the idle rule's seconds from `tick`.
  void set_start_tick(DWORD tick) { start_tick_ = tick; }

  // The stored start value of the idle countdown: the largest long at start and whenever a
  // printer connection is added, 0 once a busy tick came after the first 1000 seconds.
  static void SetIdleAllowance(int32_t value);
  static int32_t IdleAllowance();
  // One tick of the main loop in milliseconds: TSL_ENGINE_TICK_MS, default 1000. The idle rule
  // counts its seconds in ticks.
  static DWORD TickMilliseconds();

 protected:
  EngineServer();
  virtual ~EngineServer() = default;

 private:
  std::atomic<long> use_count_{0};
  DWORD main_thread_id_ = 0;
  DWORD start_tick_ = 0;
  std::atomic<DWORD> loop_thread_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  // Manual reset; signalled while the queue holds items.
  HANDLE work_event_ = nullptr;
};

// A record through which a caller has routines run on the main thread.
class MainThreadCall {
 public:
  // Without `wait` posts and returns; with it returns once the routine has run (at once when
  // called from inside the main loop, which cannot wait for itself).
  bool Invoke(std::function<void()> routine, bool wait);
};

}  // namespace engine
