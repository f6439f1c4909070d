// Events and the multi-reader, exclusive-writer lock of the class library.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace vcl {

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// An in-process event; manual-reset events stay set until reset.
class TEvent {
 public:
  explicit TEvent(bool manual_reset = true, bool initial_state = false)
      : manual_reset_(manual_reset), set_(initial_state) {}
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  bool IsSet();
  // Waits at most `ms` milliseconds (UINT32_MAX: without limit).
  TWaitResult WaitFor(uint32_t ms);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool manual_reset_;
  bool set_;
};

inline constexpr uint32_t INFINITE_WAIT = 0xFFFFFFFFu;

class TMultiReadExclusiveWriteSynchronizer {
 public:
  void BeginRead() { lock_.lock_shared(); }
  void EndRead() { lock_.unlock_shared(); }
  void BeginWrite() { lock_.lock(); }
  void EndWrite() { lock_.unlock(); }

 private:
  std::shared_mutex lock_;
};

// Holds the write side for a scope, so that an exception releases it.
class WriteLock {
 public:
  explicit WriteLock(TMultiReadExclusiveWriteSynchronizer& sync) : sync_(sync) {
    sync_.BeginWrite();
  }
  ~WriteLock() { sync_.EndWrite(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer& sync_;
};

}  // namespace vcl
