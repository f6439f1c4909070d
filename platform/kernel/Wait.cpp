// The wait engine, per-thread state, APCs and the thread message queue.
#include "platform/kernel/Wait.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Message.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/ThreadState.h"
#include "platform/kernel/WindowHooks.h"

namespace win {
namespace {

std::map<DWORD, std::shared_ptr<ThreadState>>& Registry() {
  static auto* registry = new std::map<DWORD, std::shared_ptr<ThreadState>>;
  return *registry;
}

// Unregisters the thread's state when the thread ends and abandons what it owns.
struct ThreadStateHolder {
  std::shared_ptr<ThreadState> state;
  ~ThreadStateHolder() {
    if (!state)
      return;
    std::vector<std::weak_ptr<Waitable>> owned;
    {
      std::lock_guard<std::mutex> guard(SyncLock());
      owned.swap(state->owned);
      for (auto& weak : owned) {
        if (std::shared_ptr<Waitable> object = weak.lock())
          object->OnOwnerThreadExit(state->tid);
      }
      Registry().erase(state->tid);
    }
    NotifyWaiters();
  }
};
thread_local ThreadStateHolder t_state;

std::atomic<const WindowHooks*> g_window_hooks{nullptr};

bool ThreadExists(DWORD tid) {
  return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), 0) == 0;
}

DWORD QueueBits(UINT message) {
  return message == WM_TIMER ? QS_TIMER : QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
}

// Whether the queue holds input of `mask`: all of it, or only what arrived since the last look.
bool HasInput(ThreadState& state, DWORD mask, bool input_available) {
  if (state.new_input & mask)
    return true;
  if ((mask & QS_SENDMESSAGE) && !state.sent.empty())
    return true;
  if (!input_available)
    return false;
  if (state.quit_posted && (mask & QS_POSTMESSAGE))
    return true;
  for (const MSG& msg : state.messages) {
    if (QueueBits(msg.message) & mask)
      return true;
  }
  return false;
}

}  // namespace

DWORD CurrentThreadId() {
  return static_cast<DWORD>(gettid());
}

std::shared_ptr<ThreadState> CurrentThreadState() {
  // A forked child inherits its parent's thread-local state under another thread id.
  if (t_state.state && t_state.state->tid != CurrentThreadId())
    t_state.state.reset();
  if (!t_state.state) {
    auto state = std::make_shared<ThreadState>();
    state->tid = CurrentThreadId();
    std::lock_guard<std::mutex> guard(SyncLock());
    // A state made by a poster before the thread looked at its queue is taken over.
    auto [it, inserted] = Registry().emplace(state->tid, state);
    t_state.state = it->second;
  }
  return t_state.state;
}

std::shared_ptr<ThreadState> ThreadStateFor(DWORD tid) {
  auto it = Registry().find(tid);
  if (it != Registry().end())
    return it->second;
  if (tid == 0 || !ThreadExists(tid))
    return nullptr;
  auto state = std::make_shared<ThreadState>();
  state->tid = tid;
  Registry().emplace(tid, state);
  return state;
}

void NoteOwnership(const std::shared_ptr<Waitable>& object) {
  // Called with SyncLock() held, by a thread whose state exists (every wait makes it first).
  ThreadState* state = t_state.state.get();
  if (!state)
    return;
  std::erase_if(state->owned, [](const std::weak_ptr<Waitable>& weak) { return weak.expired(); });
  state->owned.push_back(object);
}

void SetWindowHooks(const WindowHooks* hooks) {
  g_window_hooks.store(hooks);
}

bool PostToThread(DWORD thread_id, const MSG& msg) {
  {
    std::lock_guard<std::mutex> guard(SyncLock());
    std::shared_ptr<ThreadState> state = ThreadStateFor(thread_id);
    if (!state)
      return false;
    state->messages.push_back(msg);
    state->new_input |= QueueBits(msg.message);
  }
  NotifyWaiters();
  return true;
}

bool QueueSentMessage(DWORD thread_id, std::function<void()> work) {
  {
    std::lock_guard<std::mutex> guard(SyncLock());
    std::shared_ptr<ThreadState> state = ThreadStateFor(thread_id);
    if (!state)
      return false;
    state->sent.push_back(std::move(work));
    state->new_input |= QS_SENDMESSAGE;
  }
  NotifyWaiters();
  return true;
}

bool DeliverSentMessages() {
  std::shared_ptr<ThreadState> state = CurrentThreadState();
  bool ran = false;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> guard(SyncLock());
      if (state->sent.empty())
        return ran;
      work = std::move(state->sent.front());
      state->sent.pop_front();
    }
    work();
    ran = true;
  }
}

uint64_t RunDueTimers(ThreadState& state, uint64_t now) {
  uint64_t next = UINT64_MAX;
  for (ThreadTimer& timer : state.timers) {
    if (!timer.pending && timer.due <= now) {
      MSG msg{};
      msg.hwnd = timer.hwnd;
      msg.message = WM_TIMER;
      msg.wParam = timer.id;
      msg.lParam = reinterpret_cast<LPARAM>(timer.proc);
      msg.time = static_cast<DWORD>(now);
      state.messages.push_back(msg);
      state.new_input |= QS_TIMER;
      timer.pending = true;
      // The next period counts from now: a late timer does not fire in bursts.
      timer.due = now + timer.interval;
    }
    if (!timer.pending)
      next = std::min(next, timer.due);
  }
  return next;
}

DWORD WaitOn(const std::vector<std::shared_ptr<Waitable>>& objects,
             bool wait_all,
             DWORD milliseconds,
             bool alertable,
             DWORD wake_mask,
             bool input_available) {
  std::shared_ptr<ThreadState> state = CurrentThreadState();
  DWORD tid = state->tid;
  bool poll = std::any_of(objects.begin(), objects.end(),
                          [](const auto& object) { return object->NeedsPolling(); });
  // Shared objects are locked in one order in every process, so that two wait-alls never
  // deadlock.
  std::vector<Waitable*> lock_order;
  for (const auto& object : objects) {
    if (!object->SharedKey().empty())
      lock_order.push_back(object.get());
  }
  std::sort(lock_order.begin(), lock_order.end(),
            [](Waitable* a, Waitable* b) { return a->SharedKey() < b->SharedKey(); });
  lock_order.erase(std::unique(lock_order.begin(), lock_order.end()), lock_order.end());

  std::unique_lock<std::mutex> lock(SyncLock());
  uint64_t start = NowMilliseconds();
  uint64_t deadline = milliseconds == INFINITE ? UINT64_MAX : start + milliseconds;
  for (;;) {
    if (alertable && !state->apcs.empty()) {
      std::deque<std::function<void()>> apcs;
      apcs.swap(state->apcs);
      lock.unlock();
      for (auto& apc : apcs)
        apc();
      return WAIT_IO_COMPLETION;
    }
    for (Waitable* object : lock_order)
      object->Lock();
    DWORD result = WAIT_TIMEOUT;
    if (wait_all && !objects.empty()) {
      bool all = std::all_of(objects.begin(), objects.end(),
                             [&](const auto& object) { return object->IsSignaled(tid); });
      if (all) {
        bool abandoned = false;
        for (const auto& object : objects)
          abandoned = object->Acquire(tid) || abandoned;
        result = abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      }
    } else {
      for (size_t i = 0; i < objects.size(); ++i) {
        if (objects[i]->IsSignaled(tid)) {
          bool abandoned = objects[i]->Acquire(tid);
          result = static_cast<DWORD>(i) + (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
          break;
        }
      }
    }
    for (auto it = lock_order.rbegin(); it != lock_order.rend(); ++it)
      (*it)->Unlock();
    if (result != WAIT_TIMEOUT)
      return result;
    uint64_t now = NowMilliseconds();
    uint64_t wake = deadline;
    if (wake_mask) {
      wake = std::min(wake, RunDueTimers(*state, now));
      if (HasInput(*state, wake_mask, input_available)) {
        // Input counts as seen once a wait reported it.
        state->new_input = 0;
        return WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
      }
    }
    if (now >= deadline)
      return WAIT_TIMEOUT;
    WaitForChange(lock, wake, poll);
  }
}

}  // namespace win

namespace {

// Resolves handles to waitables: ERROR_INVALID_HANDLE for a bad or non-waitable handle.
bool Resolve(DWORD count,
             const HANDLE* handles,
             std::vector<std::shared_ptr<win::Waitable>>* objects) {
  if (count > MAXIMUM_WAIT_OBJECTS || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  for (DWORD i = 0; i < count; ++i) {
    std::shared_ptr<win::KernelObject> object = win::LookupHandle(handles[i]);
    auto waitable = std::dynamic_pointer_cast<win::Waitable>(object);
    if (!waitable) {
      win::SetInvalidHandleError();
      return false;
    }
    objects->push_back(std::move(waitable));
  }
  return true;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, FALSE);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return WaitForMultipleObjectsEx(1, &handle, FALSE, milliseconds, alertable);
}

DWORD WaitForMultipleObjects(DWORD count,
                             const HANDLE* handles,
                             BOOL wait_all,
                             DWORD milliseconds) {
  return WaitForMultipleObjectsEx(count, handles, wait_all, milliseconds, FALSE);
}

DWORD WaitForMultipleObjectsEx(DWORD count,
                               const HANDLE* handles,
                               BOOL wait_all,
                               DWORD milliseconds,
                               BOOL alertable) {
  std::vector<std::shared_ptr<win::Waitable>> objects;
  if (count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (!Resolve(count, handles, &objects))
    return WAIT_FAILED;
  return win::WaitOn(objects, wait_all, milliseconds, alertable, 0, false);
}

DWORD MsgWaitForMultipleObjects(DWORD count,
                                const HANDLE* handles,
                                BOOL wait_all,
                                DWORD milliseconds,
                                DWORD wake_mask) {
  return MsgWaitForMultipleObjectsEx(count, handles, milliseconds, wake_mask,
                                     wait_all ? MWMO_WAITALL : 0);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count,
                                  const HANDLE* handles,
                                  DWORD milliseconds,
                                  DWORD wake_mask,
                                  DWORD flags) {
  std::vector<std::shared_ptr<win::Waitable>> objects;
  if (count >= MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (!Resolve(count, handles, &objects))
    return WAIT_FAILED;
  // Wait-all with messages: the objects must all be signalled, or input arrives.
  return win::WaitOn(objects, (flags & MWMO_WAITALL) != 0, milliseconds,
                     (flags & MWMO_ALERTABLE) != 0, wake_mask ? wake_mask : QS_ALLINPUT,
                     (flags & MWMO_INPUTAVAILABLE) != 0);
}

DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data) {
  DWORD tid = thread == GetCurrentThread() ? win::CurrentThreadId() : GetThreadId(thread);
  if (!function || tid == 0) {
    if (!function)
      SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  {
    std::lock_guard<std::mutex> guard(win::SyncLock());
    std::shared_ptr<win::ThreadState> state = win::ThreadStateFor(tid);
    if (!state) {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    state->apcs.emplace_back([function, data] { function(data); });
  }
  win::NotifyWaiters();
  return 1;
}

BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  {
    std::lock_guard<std::mutex> guard(win::SyncLock());
    std::shared_ptr<win::ThreadState> state = win::ThreadStateFor(thread_id);
    if (!state) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    MSG msg{};
    msg.message = message;
    msg.wParam = wparam;
    msg.lParam = lparam;
    msg.time = GetTickCount();
    state->messages.push_back(msg);
    state->new_input |= win::QueueBits(message);
  }
  win::NotifyWaiters();
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  std::shared_ptr<win::ThreadState> state = win::CurrentThreadState();
  std::lock_guard<std::mutex> guard(win::SyncLock());
  state->quit_posted = true;
  state->quit_code = exit_code;
  state->new_input |= QS_POSTMESSAGE;
}

namespace {

const win::WindowHooks* Hooks() {
  return win::g_window_hooks.load();
}

// A window filter: null takes every message, a window takes its own and its descendants'.
bool MatchesWindow(HWND target, HWND filter) {
  if (!filter)
    return true;
  if (!target)
    return false;
  const win::WindowHooks* hooks = Hooks();
  return hooks && hooks->matches_filter(target, filter);
}

bool ValidWindowFilter(HWND hwnd) {
  if (!hwnd)
    return true;
  const win::WindowHooks* hooks = Hooks();
  return hooks && hooks->window_thread(hwnd) != 0;
}

bool InRange(UINT message, UINT low, UINT high) {
  if (low == 0 && high == 0)
    return true;
  return message >= low && message <= high;
}

// Takes (or copies) the first matching message. Called with SyncLock() held.
bool TakeMessage(win::ThreadState& state, LPMSG msg, HWND hwnd, UINT low, UINT high, bool remove) {
  win::RunDueTimers(state, win::NowMilliseconds());
  state.new_input = 0;
  for (auto it = state.messages.begin(); it != state.messages.end(); ++it) {
    if (!InRange(it->message, low, high) || !MatchesWindow(it->hwnd, hwnd))
      continue;
    *msg = *it;
    if (remove) {
      if (it->message == WM_TIMER) {
        for (win::ThreadTimer& timer : state.timers) {
          if (timer.id == it->wParam && timer.hwnd == it->hwnd)
            timer.pending = false;
        }
      }
      state.messages.erase(it);
    }
    return true;
  }
  // The quit message comes once the queue holds nothing else that matches.
  if (state.quit_posted && !hwnd && InRange(WM_QUIT, low, high)) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(state.quit_code);
    if (remove)
      state.quit_posted = false;
    return true;
  }
  return false;
}

// Sent messages first, then posted ones (and the quit message), then paint requests.
bool NextMessage(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, bool remove) {
  win::DeliverSentMessages();
  std::shared_ptr<win::ThreadState> state = win::CurrentThreadState();
  {
    std::lock_guard<std::mutex> guard(win::SyncLock());
    if (TakeMessage(*state, msg, hwnd, filter_min, filter_max, remove))
      return true;
  }
  const win::WindowHooks* hooks = Hooks();
  return hooks && hooks->next_paint(hwnd, filter_min, filter_max, msg);
}

}  // namespace

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  if (!msg || !ValidWindowFilter(hwnd)) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return NextMessage(msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0);
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (!msg || !ValidWindowFilter(hwnd)) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  for (;;) {
    if (NextMessage(msg, hwnd, filter_min, filter_max, true))
      return msg->message == WM_QUIT ? FALSE : TRUE;
    win::WaitOn({}, false, INFINITE, false, QS_ALLINPUT, true);
  }
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  // A window timer runs on the thread that owns the window and keeps the caller's id.
  DWORD owner = 0;
  if (hwnd) {
    const win::WindowHooks* hooks = Hooks();
    owner = hooks ? hooks->window_thread(hwnd) : 0;
    if (!owner) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  std::shared_ptr<win::ThreadState> state = win::CurrentThreadState();
  {
    std::lock_guard<std::mutex> guard(win::SyncLock());
    if (hwnd) {
      state = win::ThreadStateFor(owner);
      if (!state) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
    }
    // A timer with an existing id is reset rather than duplicated.
    uint64_t interval = std::max<UINT>(elapse, 10);  // USER_TIMER_MINIMUM
    for (win::ThreadTimer& timer : state->timers) {
      if ((id || hwnd) && timer.id == id && timer.hwnd == hwnd) {
        timer.interval = interval;
        timer.due = win::NowMilliseconds() + interval;
        timer.proc = proc;
        return id;
      }
    }
    UINT_PTR new_id = hwnd ? id : state->next_timer_id++;
    state->timers.push_back(
        {hwnd, new_id, interval, win::NowMilliseconds() + interval, proc, false});
    id = new_id;
  }
  win::NotifyWaiters();
  return hwnd && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  DWORD owner = win::CurrentThreadId();
  if (hwnd) {
    const win::WindowHooks* hooks = Hooks();
    owner = hooks ? hooks->window_thread(hwnd) : 0;
    if (!owner) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  win::CurrentThreadState();
  std::lock_guard<std::mutex> guard(win::SyncLock());
  std::shared_ptr<win::ThreadState> state = win::ThreadStateFor(owner);
  if (!state) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  size_t before = state->timers.size();
  std::erase_if(state->timers, [hwnd, id](const win::ThreadTimer& timer) {
    return timer.id == id && timer.hwnd == hwnd;
  });
  std::erase_if(state->messages, [hwnd, id](const MSG& msg) {
    return msg.message == WM_TIMER && msg.wParam == id && msg.hwnd == hwnd;
  });
  if (state->timers.size() == before) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* msg) {
  if (msg && msg->hwnd) {
    const win::WindowHooks* hooks = Hooks();
    return hooks ? hooks->dispatch(msg) : 0;
  }
  if (msg && msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(nullptr, WM_TIMER, msg->wParam, GetTickCount());
  }
  return 0;
}

DWORD GetQueueStatus(UINT flags) {
  std::shared_ptr<win::ThreadState> state = win::CurrentThreadState();
  std::lock_guard<std::mutex> guard(win::SyncLock());
  win::RunDueTimers(*state, win::NowMilliseconds());
  DWORD current = 0;
  for (const MSG& msg : state->messages)
    current |= win::QueueBits(msg.message);
  DWORD fresh = state->new_input;
  state->new_input &= ~flags;
  return ((fresh & flags) << 16) | (current & flags);
}
