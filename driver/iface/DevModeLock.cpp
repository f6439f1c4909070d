// The device-mode reader/writer lock on two events.
#include "driver/iface/DevModeLock.h"

#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/win/Handle.h"

namespace {
void* const kHeld = reinterpret_cast<void*>(1);
}  // namespace

DevModeLock::DevModeLock() {
  gate_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  readers_done_ = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  slot_ = TlsAlloc();
}

DevModeLock::~DevModeLock() {
  if (gate_)
    CloseHandle(gate_);
  if (readers_done_)
    CloseHandle(readers_done_);
  if (slot_ != TLS_OUT_OF_INDEXES)
    TlsFree(slot_);
}

bool DevModeLock::HoldsRead() const {
  return slot_ != TLS_OUT_OF_INDEXES && TlsGetValue(slot_) == kHeld;
}

void DevModeLock::LockRead() {
  if (owner_.load() == GetCurrentThreadId())
    return;
  HANDLE both[2] = {gate_, readers_done_};
  WaitForMultipleObjects(2, both, TRUE, INFINITE);
  readers_.fetch_add(1);
  // The wait took the auto-reset event; give it back for the next reader or writer.
  SetEvent(readers_done_);
  TlsSetValue(slot_, kHeld);
}

void DevModeLock::DropRead() {
  if (readers_.fetch_sub(1) == 1 && recursion_.load() < 0)
    SetEvent(readers_done_);
  TlsSetValue(slot_, nullptr);
}

void DevModeLock::UnlockRead() {
  if (owner_.load() == GetCurrentThreadId())
    return;
  DropRead();
}

void DevModeLock::LockWrite() {
  DWORD self = GetCurrentThreadId();
  if (owner_.load() == self) {
    recursion_.fetch_add(1);
    return;
  }
  // A reader gives its read lock up before it waits at the gate, not after: a writer that holds
  // the gate waits for the readers to leave, and would wait for this thread while this thread
  // waits for it (and two readers asking to write at once would wait for each other).
  bool was_reader = HoldsRead();
  if (was_reader)
    DropRead();
  HANDLE both[2] = {gate_, readers_done_};
  WaitForMultipleObjects(2, both, TRUE, INFINITE);
  ResetEvent(gate_);
  owner_.store(self);
  recursion_.store(-1);
  if (readers_.load() > 0)
    WaitForSingleObject(readers_done_, INFINITE);
  recursion_.store(0);
  SetEvent(readers_done_);
  if (was_reader) {
    readers_.fetch_add(1);
    TlsSetValue(slot_, kHeld);
  }
}

void DevModeLock::UnlockWrite() {
  if (recursion_.load() > 0) {
    recursion_.fetch_sub(1);
    return;
  }
  owner_.store(0);
  SetEvent(gate_);
}
