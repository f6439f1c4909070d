// Waits: wait-all, messages, timers, APCs, abandoned mutexes and the manual clock.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Message.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"

namespace {

// Restores the real clock however a test ends.
struct ManualClock {
  // The start value is in milliseconds: after 5000, GetTickCount64 reads 5000.
  explicit ManualClock(uint64_t start) { win::EnableManualClock(start); }
  ~ManualClock() { win::DisableManualClock(); }
};

TEST(Wait, WaitAllTakesNothingUntilItTakesEverything) {
  // Both events are auto-reset, so a wait that takes one also clears it; only this one starts
  // signalled.
  HANDLE a = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE all[] = {a, b, mutex};
  // The unsignalled event b alone holds back the whole wait.
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
  // Neither the signalled auto-reset event nor the free mutex was taken by the failed wait.
  std::thread other([&] {
    // This has to run on another thread: a mutex can be taken again by its owner, so a check on
    // the test's own thread would pass even if the failed wait had kept it.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
  });
  other.join();
  SetEvent(b);
  // Now all three are taken in one step: both events are reset, as the next two waits show, and
  // this thread owns the mutex.
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  // The wait gave one ownership and the release above used it up, so a second release is refused.
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  for (HANDLE h : all)
    CloseHandle(h);
  HANDLE bad[] = {reinterpret_cast<HANDLE>(0x7FF0)};
  EXPECT_EQ(WaitForMultipleObjects(1, bad, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Wait, MutexOfEndedThreadIsAbandoned) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  // The thread ends while it still owns the mutex.
  std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
  owner.join();
  // An abandoned result still hands over ownership, which is why the release succeeds. The state
  // is reported once; the next wait gives the plain WAIT_OBJECT_0.
  EXPECT_EQ(WaitForSingleObject(mutex, 1000), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  CloseHandle(mutex);
}

DWORD PostBack(LPVOID parameter) {
  // The parameter points at a local variable of the test, which must stay alive until this thread
  // has read it; the test waits for the thread before it returns.
  DWORD target = *static_cast<DWORD*>(parameter);
  PostThreadMessageW(target, WM_APP + 1, 42, 0);
  return 7;
}

int g_apc_calls = 0;
void CountApc(ULONG_PTR data) {
  // Adding the argument, not 1, lets a total of 3 prove both that the call ran once and that its
  // data arrived.
  g_apc_calls += static_cast<int>(data);
}

TEST(MsgWait, WakesForMessageTimerAndApc) {
  // This event is never set, so every wake-up below must come from a message, a timer or an APC.
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // A posted message from another thread.
  DWORD self = GetCurrentThreadId();
  HANDLE thread = CreateThread(nullptr, 0, PostBack, &self, 0, nullptr);
  // With one handle, WAIT_OBJECT_0 + 1 is the value for input as opposed to a handle. The wait
  // only reports the message; PeekMessageW takes it out of the queue.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 5000, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_APP + 1);
  EXPECT_EQ(msg.wParam, 42u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(thread);

  // A thread timer on the manual clock.
  {
    ManualClock clock(1000);
    // Without a window the id passed in is ignored and the system picks one, so the returned value
    // is needed to match WM_TIMER and to kill the timer. It falls due 1,000,000 ms after the
    // clock's 1000.
    UINT_PTR timer = SetTimer(nullptr, 0, 1000 * 1000, nullptr);
    ASSERT_NE(timer, 0u);
    // No manual time has passed yet, so the timer must not fire, however long the test has really
    // taken.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_TIMER), WAIT_TIMEOUT);
    win::AdvanceManualClock(uint64_t{1000} * 1000);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &never, FALSE, 0, QS_TIMER), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(msg.wParam, timer);
    EXPECT_TRUE(KillTimer(nullptr, timer));
  }

  // An APC runs only inside an alertable wait.
  g_apc_calls = 0;
  ASSERT_TRUE(QueueUserAPC(CountApc, GetCurrentThread(), 3));
  // Without MWMO_ALERTABLE the APC stays queued; the same wait with the flag then runs it.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 0, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  EXPECT_EQ(g_apc_calls, 0);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 0, QS_ALLINPUT, MWMO_ALERTABLE),
            WAIT_IO_COMPLETION);
  EXPECT_EQ(g_apc_calls, 3);

  // Input already seen counts only with MWMO_INPUTAVAILABLE.
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
  // Peeking without removal marks the message as seen but leaves it queued, so the next wait no
  // longer counts it as new input.
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 0, QS_ALLINPUT, 0), WAIT_TIMEOUT);
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &never, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
            WAIT_OBJECT_0 + 1);
  // The quit is delivered after messages already posted: GetMessageW first returns the WM_APP left
  // in the queue, then FALSE with the exit code 5 in wParam.
  PostQuitMessage(5);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_APP);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.wParam, 5u);
  CloseHandle(never);
}

TEST(ManualClock, ThousandSecondSequenceRunsInMilliseconds) {
  ManualClock clock(5000);
  EXPECT_EQ(GetTickCount64(), 5000u);
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> phase{0};
  std::thread waiter([&] {
    // An idle rule of 1000 seconds, checked three times.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(WaitForSingleObject(never, 1000 * 1000), WAIT_TIMEOUT);
      ++phase;
    }
  });
  auto start = std::chrono::steady_clock::now();
  // Each step adds 250 seconds, so one wait needs about four steps and all three at least twelve.
  // The loop runs on the waiter's count, not on a fixed number of steps, because the waiter may
  // start its next wait at any point between them.
  while (phase < 3) {
    win::AdvanceManualClock(uint64_t{250} * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the pace of the clock
  }
  waiter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The waits follow one another, so the clock has moved by at least 3,000,000 ms. This is a lower
  // bound, as extra steps may have been added.
  EXPECT_GE(GetTickCount64(), 5000u + 3000 * 1000);
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  // The counter and the tick count must share one clock. Only this thread advances it, so it
  // stands still between the two reads.
  EXPECT_EQ(static_cast<uint64_t>(counter.QuadPart / frequency.QuadPart), GetTickCount64() / 1000);
  CloseHandle(never);
}

TEST(Thread, SuspendedStartsOnResumeAndTlsIsPerThread) {
  // Being static, the slot can be used by the lambda without a capture; a lambda with captures
  // would not convert to the function pointer CreateThread takes.
  static DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  // Only this thread's copy is set. The new thread must see null and return 11; 12 would mean that
  // the value had leaked across.
  TlsSetValue(slot, reinterpret_cast<LPVOID>(1));
  auto body = [](LPVOID) -> DWORD { return TlsGetValue(slot) == nullptr ? 11 : 12; };
  HANDLE thread = CreateThread(nullptr, 0, body, nullptr, CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
  // ResumeThread returns the suspend count from before the call: 1 here, so the thread now runs.
  EXPECT_EQ(ResumeThread(thread), 1u);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 11u);
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 7));
  CloseHandle(thread);
  EXPECT_TRUE(TlsFree(slot));
}

// An idle-priority thread stays in the normal policy at the lowest nice value, so that busy
// threads slow it down but cannot starve it for good, and it reads its own level back.
TEST(Thread, IdlePriorityIsTheLowestNiceNotTheIdlePolicy) {
  // Policy, nice value and level start at values that differ from the expected ones, so a thread
  // that never filled them in fails the checks.
  struct Seen {
    int policy = -1;
    int nice = 0;
    int level = 0;
  } seen;
  auto body = [](LPVOID parameter) -> DWORD {
    auto* out = static_cast<Seen*>(parameter);
    out->policy = sched_getscheduler(0);
    // Linux keeps the nice value per thread, so the kernel's thread id is passed to read this
    // thread's own value.
    out->nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    out->level = GetThreadPriority(GetCurrentThread());
    return 0;
  };
  HANDLE thread = CreateThread(nullptr, 0, body, &seen, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(thread, nullptr);
  // The level is set while the thread is still suspended, so the body cannot read its values
  // before the change.
  ASSERT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_IDLE));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_IDLE);
  ResumeThread(thread);
  ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(seen.policy, SCHED_OTHER);
  EXPECT_EQ(seen.nice, 19);
  EXPECT_EQ(seen.level, THREAD_PRIORITY_IDLE);
}

}  // namespace
