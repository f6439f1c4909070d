#include "platform/vcl/SyncObjs.h"

#include <chrono>

namespace vcl {

void TEvent::SetEvent() {
  {
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void TEvent::ResetEvent() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool TEvent::IsSet() {
  std::lock_guard lock(mutex_);
  return set_;
}

TWaitResult TEvent::WaitFor(uint32_t ms) {
  std::unique_lock lock(mutex_);
  auto ready = [this] { return set_; };
  bool signaled;
  if (ms == INFINITE_WAIT) {
    changed_.wait(lock, ready);
    signaled = true;
  } else {
    signaled = changed_.wait_for(lock, std::chrono::milliseconds(ms), ready);
  }
  if (!signaled)
    return TWaitResult::wrTimeout;
  if (!manual_reset_)
    set_ = false;
  return TWaitResult::wrSignaled;
}

}  // namespace vcl
