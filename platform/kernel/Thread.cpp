// Threads, thread-local storage, priorities and critical sections.
#include "platform/kernel/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <map>
#include <mutex>

#include "platform/kernel/ThreadState.h"
#include "platform/kernel/Wait.h"

namespace win {
namespace {

HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// A thread of this process. Signalled when the thread has ended.
class ThreadObject : public Waitable {
 public:
  ObjectType Type() const override { return ObjectType::kThread; }
  bool IsSignaled(DWORD) override {
    if (foreign_ && !finished_)
      finished_ = syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid_), 0) != 0;
    return finished_;
  }
  bool NeedsPolling() const override { return foreign_; }

  // Guarded by SyncLock().
  DWORD tid_ = 0;
  bool foreign_ = false;  // not started by CreateThread: its end is polled
  bool finished_ = false;
  bool started_ = false;
  DWORD suspend_count_ = 0;
  DWORD exit_code_ = STILL_ACTIVE;
  int priority_ = THREAD_PRIORITY_NORMAL;
  LPTHREAD_START_ROUTINE start_ = nullptr;
  LPVOID parameter_ = nullptr;
};

std::map<DWORD, std::weak_ptr<ThreadObject>>& Threads() {
  static auto* threads = new std::map<DWORD, std::weak_ptr<ThreadObject>>;
  return *threads;
}

// Marks the thread's object finished when the thread ends, however it ends.
struct ThreadEnd {
  std::shared_ptr<ThreadObject> object;
  ~ThreadEnd() {
    if (!object)
      return;
    {
      std::lock_guard<std::mutex> guard(SyncLock());
      object->finished_ = true;
      Threads().erase(object->tid_);
    }
    NotifyWaiters();
  }
};
thread_local ThreadEnd t_end;

std::condition_variable& StartGate() {
  static auto* gate = new std::condition_variable;
  return *gate;
}

void* ThreadMain(void* raw) {
  auto* holder = static_cast<std::shared_ptr<ThreadObject>*>(raw);
  std::shared_ptr<ThreadObject> object = std::move(*holder);
  delete holder;
  {
    std::unique_lock<std::mutex> lock(SyncLock());
    object->tid_ = CurrentThreadId();
    Threads()[object->tid_] = object;
    object->started_ = true;
    StartGate().notify_all();
    StartGate().wait(lock, [&] { return object->suspend_count_ == 0; });
  }
  CurrentThreadState();
  t_end.object = object;
  DWORD code = object->start_(object->parameter_);
  {
    std::lock_guard<std::mutex> guard(SyncLock());
    object->exit_code_ = code;
  }
  return nullptr;
}

std::shared_ptr<ThreadObject> LookupThread(HANDLE handle) {
  return LookupHandleAs<ThreadObject>(handle, ObjectType::kThread);
}

// Nice values for the priority levels between idle and time-critical.
int NiceFor(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -20;
    default:
      return 0;
  }
}

struct TlsSlots {
  std::mutex lock;
  std::vector<bool> used;
};
TlsSlots& Tls() {
  static auto* slots = new TlsSlots;
  return *slots;
}
constexpr DWORD kTlsSlots = 1088;  // TLS_MINIMUM_AVAILABLE plus the expansion slots
thread_local std::vector<LPVOID> t_tls;

}  // namespace
}  // namespace win

using win::ThreadObject;

HANDLE GetCurrentProcess() {
  return win::kCurrentProcess;
}

HANDLE GetCurrentThread() {
  return win::kCurrentThread;
}

DWORD GetCurrentThreadId() {
  return win::CurrentThreadId();
}

DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(getpid());
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES,
                    SIZE_T stack_size,
                    LPTHREAD_START_ROUTINE start,
                    LPVOID parameter,
                    DWORD flags,
                    LPDWORD thread_id) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  object->start_ = start;
  object->parameter_ = parameter;
  object->suspend_count_ = (flags & CREATE_SUSPENDED) ? 1 : 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stack_size)
    pthread_attr_setstacksize(&attr, std::max<SIZE_T>(stack_size, PTHREAD_STACK_MIN));
  pthread_t thread;
  auto* holder = new std::shared_ptr<ThreadObject>(object);
  int error = pthread_create(&thread, &attr, win::ThreadMain, holder);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    delete holder;
    win::FailWithErrno(error);
    return nullptr;
  }
  // The id is known once the thread runs; callers may post to it right away.
  {
    std::unique_lock<std::mutex> lock(win::SyncLock());
    win::StartGate().wait(lock, [&] { return object->started_; });
  }
  if (thread_id)
    *thread_id = object->tid_;
  return win::InsertHandle(object, THREAD_ALL_ACCESS);
}

HANDLE OpenThread(DWORD access, BOOL, DWORD thread_id) {
  std::shared_ptr<ThreadObject> object;
  {
    std::lock_guard<std::mutex> guard(win::SyncLock());
    auto it = win::Threads().find(thread_id);
    if (it != win::Threads().end())
      object = it->second.lock();
  }
  if (!object) {
    if (thread_id == 0 || syscall(SYS_tgkill, getpid(), static_cast<pid_t>(thread_id), 0) != 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    object = std::make_shared<ThreadObject>();
    object->tid_ = thread_id;
    object->foreign_ = true;
    object->started_ = true;
  }
  return win::InsertHandle(object, access);
}

DWORD ResumeThread(HANDLE thread) {
  std::shared_ptr<ThreadObject> object = win::LookupThread(thread);
  if (!object)
    return static_cast<DWORD>(-1);
  DWORD previous;
  {
    std::lock_guard<std::mutex> guard(win::SyncLock());
    previous = object->suspend_count_;
    if (previous)
      --object->suspend_count_;
  }
  win::StartGate().notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD code) {
  std::shared_ptr<ThreadObject> object = win::LookupThread(thread);
  if (!object || !code) {
    if (object)
      SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(win::SyncLock());
  *code = object->finished_ ? object->exit_code_ : STILL_ACTIVE;
  return TRUE;
}

void ExitThread(DWORD code) {
  if (win::t_end.object) {
    std::lock_guard<std::mutex> guard(win::SyncLock());
    win::t_end.object->exit_code_ = code;
  }
  pthread_exit(nullptr);
}

DWORD GetThreadId(HANDLE thread) {
  if (thread == win::kCurrentThread)
    return win::CurrentThreadId();
  std::shared_ptr<ThreadObject> object = win::LookupThread(thread);
  if (!object)
    return 0;
  std::lock_guard<std::mutex> guard(win::SyncLock());
  return object->tid_;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  std::shared_ptr<ThreadObject> object;
  DWORD tid = win::CurrentThreadId();
  if (thread != win::kCurrentThread) {
    object = win::LookupThread(thread);
    if (!object)
      return FALSE;
    tid = GetThreadId(thread);
  }
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  // Every level stays in the normal policy, the idle one at the lowest nice value: a thread
  // of idle priority runs last but still runs on a busy machine, as callers expect of it (a
  // deferred settings write). SCHED_IDLE would let busy threads starve it for good.
  sched_param param{};
  sched_setscheduler(static_cast<pid_t>(tid), SCHED_OTHER, &param);
  // Raising needs privilege; without it the level is only recorded.
  setpriority(PRIO_PROCESS, static_cast<id_t>(tid), win::NiceFor(priority));
  if (object) {
    std::lock_guard<std::mutex> guard(win::SyncLock());
    object->priority_ = priority;
  }
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  if (thread == win::kCurrentThread) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(win::CurrentThreadId()));
    if (errno == 0 && nice >= win::NiceFor(THREAD_PRIORITY_IDLE))
      return THREAD_PRIORITY_IDLE;
    return THREAD_PRIORITY_NORMAL;
  }
  std::shared_ptr<ThreadObject> object = win::LookupThread(thread);
  if (!object)
    return THREAD_PRIORITY_ERROR_RETURN;
  std::lock_guard<std::mutex> guard(win::SyncLock());
  return object->priority_;
}

DWORD TlsAlloc() {
  win::TlsSlots& slots = win::Tls();
  std::lock_guard<std::mutex> guard(slots.lock);
  for (DWORD i = 0; i < slots.used.size(); ++i) {
    if (!slots.used[i]) {
      slots.used[i] = true;
      return i;
    }
  }
  if (slots.used.size() >= win::kTlsSlots) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
  }
  slots.used.push_back(true);
  return static_cast<DWORD>(slots.used.size() - 1);
}

BOOL TlsFree(DWORD index) {
  win::TlsSlots& slots = win::Tls();
  std::lock_guard<std::mutex> guard(slots.lock);
  if (index >= slots.used.size() || !slots.used[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  slots.used[index] = false;
  // Other threads keep the freed slot's value until they set it again, as callers of a
  // reused index must expect.
  if (index < win::t_tls.size())
    win::t_tls[index] = nullptr;
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  if (index >= win::kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return index < win::t_tls.size() ? win::t_tls[index] : nullptr;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  if (index >= win::kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (index >= win::t_tls.size())
    win::t_tls.resize(index + 1, nullptr);
  win::t_tls[index] = value;
  return TRUE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->impl = new std::recursive_mutex;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  static_cast<std::recursive_mutex*>(section->impl)->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return static_cast<std::recursive_mutex*>(section->impl)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  static_cast<std::recursive_mutex*>(section->impl)->unlock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete static_cast<std::recursive_mutex*>(section->impl);
  section->impl = nullptr;
}
