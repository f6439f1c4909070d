// The per-process view of each printer's settings: a cache keyed by printer name whose entries
// hold the current settings and the settings last written to the spooler, guarded by one
// process-wide reader/writer lock, and the reads and writes of the spooler's per-user (level 9)
// and global (level 8) device modes, the per-user write deferred to an idle thread in the print
// host.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "driver/iface/DevModeLock.h"
#include "driver/shared/DevMode.h"
#include "platform/win/Types.h"

// A device mode the driver keeps: a holder over its own block, an optional lock of its own,
// and whether it has changed since it was last written to the spooler.
struct CachedDevMode {
  // A fresh default device mode, completed for the driver; the job context is stamped.
  explicit CachedDevMode(bool with_lock);
  DevModeHolder holder;
  std::unique_ptr<DevModeLock> lock;
  bool dirty = false;
};

struct DevModeCacheEntry {
  DevModeCacheEntry();
  CachedDevMode current;
  CachedDevMode saved;
};

namespace DevModeCache {
// The lock of the cache and the holders in it.
DevModeLock& Lock();
// The entry of a printer, or null. Under a read lock.
DevModeCacheEntry* Find(const char16_t* printer_name);
// Stores an entry, taking it over. Under a write lock. When the printer already has an entry
// (built by another thread meanwhile), that one is kept and returned, since its holders may be
// in use; otherwise the new one is returned.
DevModeCacheEntry* Insert(const char16_t* printer_name, std::unique_ptr<DevModeCacheEntry> entry);
// Frees every entry (between tests).
void Clear();
// Frees the entries, the map and the lock, as the module unloads: its globals, the only
// references to them, go with it. Nothing of the cache may be used after it.
void Destroy();
}  // namespace DevModeCache

// Set from scheduling a deferred write until that write has finished.
std::atomic<bool>& DeferredWritePending();
// Set while a settings change is broadcast with mode bit 0x10.
std::atomic<bool>& BroadcastInProgress();

// Merges the spooler's device mode of the printer (level 8 when global, else level 9) into the
// holder with all parts, stamps the job context and returns the merge result. The per-user read
// is skipped (FALSE) while a deferred write is pending.
BOOL ReadPrinterDevMode(CachedDevMode* holder, HANDLE printer, bool global);
// SetPrinter level 8 (global) or 9 with the holder's device mode; success clears its dirty
// flag. The per-user write is refused inside the spooler.
BOOL WritePrinterDevMode(CachedDevMode* holder, HANDLE printer, bool global);
// Writes a copy of the device mode as the printer's per-user device mode 500 ms later on an
// idle-priority thread, then broadcasts the change. FALSE when the thread could not start.
BOOL ScheduleDevModeWrite(const DEVMODEW* devmode, size_t length, const char16_t* printer_name);
// Sends WM_DEVMODECHANGE with the printer name to the top-level windows of every other process
// than this one and `process_id` (0: the caller application's). Returns the windows it sent to.
std::vector<HWND> BroadcastDevModeChange(const char16_t* printer_name, DWORD process_id);
// Waits until no deferred write runs (tests; at most `timeout_ms`). True when none runs.
bool WaitForDeferredWrite(DWORD timeout_ms);
