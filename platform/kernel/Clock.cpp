// Tick counts, the performance counter, sleeping and the manual test clock; also the shared
// condition every wait sleeps on.
#include "platform/kernel/Clock.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <ctime>

#include "platform/kernel/ThreadState.h"
#include "platform/kernel/Wait.h"

namespace win {
namespace {

std::atomic<bool> g_manual{false};
std::atomic<uint64_t> g_manual_now{0};

std::condition_variable& Changed() {
  static auto* changed = new std::condition_variable;  // never destroyed: used during exit
  return *changed;
}

uint64_t MonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// The time a poll of objects shared with other processes may lag behind their change.
constexpr uint64_t kPollMilliseconds = 2;

}  // namespace

std::mutex& SyncLock() {
  static auto* lock = new std::mutex;  // never destroyed: used during exit
  return *lock;
}

void NotifyWaiters() {
  Changed().notify_all();
}

uint64_t NowMilliseconds() {
  if (g_manual.load())
    return g_manual_now.load();
  return MonotonicNanoseconds() / 1000000u;
}

void EnableManualClock(uint64_t start) {
  {
    std::lock_guard<std::mutex> guard(SyncLock());
    g_manual_now = start;
    g_manual = true;
  }
  NotifyWaiters();
}

void DisableManualClock() {
  {
    std::lock_guard<std::mutex> guard(SyncLock());
    g_manual = false;
  }
  NotifyWaiters();
}

bool ManualClockEnabled() {
  return g_manual.load();
}

void AdvanceManualClock(uint64_t milliseconds) {
  {
    // Under the lock, so that no waiter misses the change between its check and its sleep.
    std::lock_guard<std::mutex> guard(SyncLock());
    g_manual_now += milliseconds;
  }
  NotifyWaiters();
}

void WaitForChange(std::unique_lock<std::mutex>& lock, uint64_t deadline, bool poll) {
  if (g_manual.load()) {
    // Manual time moves only through AdvanceManualClock, which notifies.
    if (poll)
      Changed().wait_for(lock, std::chrono::milliseconds(kPollMilliseconds));
    else
      Changed().wait(lock);
    return;
  }
  uint64_t now = NowMilliseconds();
  uint64_t until = deadline;
  if (poll && until > now + kPollMilliseconds)
    until = now + kPollMilliseconds;
  if (until == UINT64_MAX) {
    Changed().wait(lock);
    return;
  }
  // Sleep on the steady clock, which follows CLOCK_MONOTONIC.
  uint64_t remaining = until > now ? until - now : 0;
  Changed().wait_for(lock, std::chrono::milliseconds(remaining));
}

}  // namespace win

DWORD GetTickCount() {
  return static_cast<DWORD>(win::NowMilliseconds());
}

ULONGLONG GetTickCount64() {
  return win::NowMilliseconds();
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count)
    return FALSE;
  if (win::ManualClockEnabled())
    count->QuadPart = static_cast<LONGLONG>(win::NowMilliseconds() * 10000);
  else
    count->QuadPart = static_cast<LONGLONG>(win::MonotonicNanoseconds() / 100);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency)
    return FALSE;
  frequency->QuadPart = 10000000;
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  SleepEx(milliseconds, FALSE);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  if (milliseconds == 0 && !alertable) {
    sched_yield();
    return 0;
  }
  DWORD result = win::WaitOn({}, false, milliseconds, alertable, 0, false);
  return result == WAIT_IO_COMPLETION ? WAIT_IO_COMPLETION : 0;
}
