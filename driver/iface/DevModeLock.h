// The reader/writer lock that guards the device-mode cache and each cached device mode. Built
// on two kernel events and a thread-local flag so that its rules hold exactly: the owner of the
// write lock may read and write again without waiting, and a reader that asks to write holds its
// read lock again once it has written (it gives it up while it waits, so that it never waits
// for a writer that waits for it).
#pragma once

#include <atomic>

#include "platform/win/Types.h"

class DevModeLock {
 public:
  DevModeLock();
  ~DevModeLock();
  DevModeLock(const DevModeLock&) = delete;
  DevModeLock& operator=(const DevModeLock&) = delete;

  void LockRead();
  void UnlockRead();
  void LockWrite();
  void UnlockWrite();

  // Whether the calling thread holds a read lock (for tests and assertions).
  bool HoldsRead() const;
  DWORD owner() const { return owner_.load(); }

 private:
  void DropRead();

  HANDLE gate_ = nullptr;          // manual reset; reset while a writer holds the lock
  HANDLE readers_done_ = nullptr;  // auto reset
  std::atomic<LONG> readers_{0};
  std::atomic<DWORD> owner_{0};
  std::atomic<LONG> recursion_{0};  // nested write locks; -1 while a writer waits for readers
  DWORD slot_ = 0;                  // thread-local: this thread holds a read lock
};

// Scoped holders.
class ReadLock {
 public:
  explicit ReadLock(DevModeLock* lock) : lock_(lock) {
    if (lock_)
      lock_->LockRead();
  }
  ~ReadLock() {
    if (lock_)
      lock_->UnlockRead();
  }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  DevModeLock* lock_;
};

class WriteLock {
 public:
  explicit WriteLock(DevModeLock* lock) : lock_(lock) {
    if (lock_)
      lock_->LockWrite();
  }
  ~WriteLock() {
    if (lock_)
      lock_->UnlockWrite();
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

 private:
  DevModeLock* lock_;
};
