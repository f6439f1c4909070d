// The device-mode cache, the spooler reads and writes, the deferred write and the broadcast.
#include "driver/iface/DevModeCache.h"

#include <cstring>
#include <vector>

#include "driver/iface/CallerScope.h"
#include "driver/iface/DriverLink.h"
#include "driver/shared/DynArray.h"
#include "driver/shared/JobContext.h"
#include "driver/shared/Runtime.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Module.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/User.h"

CachedDevMode::CachedDevMode(bool with_lock) : holder(nullptr, 0, 0) {
  CompleteDriverDevMode(&holder);
  StampJobContext(holder.private_part());
  if (with_lock)
    lock = std::make_unique<DevModeLock>();
}

DevModeCacheEntry::DevModeCacheEntry() : current(true), saved(true) {}

namespace {

DevModeLock* g_lock = nullptr;
BlobMap* g_map = nullptr;

size_t NameBytes(const char16_t* name) {
  size_t n = 0;
  while (name[n] != 0)
    ++n;
  return n * sizeof(char16_t);
}

BlobMap& Map() {
  static BlobMap* map = (g_map = new BlobMap);
  return *map;
}

}  // namespace

namespace DevModeCache {

DevModeLock& Lock() {
  // Lives until the module unloads (Destroy); a deferred write keeps the module loaded while it
  // runs, so none holds it then.
  static DevModeLock* lock = (g_lock = new DevModeLock);
  return *lock;
}

DevModeCacheEntry* Find(const char16_t* printer_name) {
  if (!printer_name)
    return nullptr;
  ReadLock lock(&Lock());
  return static_cast<DevModeCacheEntry*>(Map().Find(printer_name, NameBytes(printer_name)));
}

DevModeCacheEntry* Insert(const char16_t* printer_name, std::unique_ptr<DevModeCacheEntry> entry) {
  if (!printer_name || !entry)
    return nullptr;
  WriteLock lock(&Lock());
  size_t bytes = NameBytes(printer_name);
  // Another thread may have built the printer's entry meanwhile and may still be using it: the
  // entry already cached stays, and the new one is dropped.
  if (void* existing = Map().Find(printer_name, bytes))
    return static_cast<DevModeCacheEntry*>(existing);
  if (!Map().Set(printer_name, bytes, entry.get()))
    return nullptr;
  return entry.release();
}

void Clear() {
  WriteLock lock(&Lock());
  BlobMap& map = Map();
  for (size_t i = 0; i < map.count(); ++i)
    delete static_cast<DevModeCacheEntry*>(map.At(i).value);
  map.Clear();
}

void Destroy() {
  if (g_map != nullptr)
    Clear();
  delete g_map;
  delete g_lock;
  g_map = nullptr;
  g_lock = nullptr;
}

}  // namespace DevModeCache

std::atomic<bool>& DeferredWritePending() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& BroadcastInProgress() {
  static std::atomic<bool> flag{false};
  return flag;
}

BOOL ReadPrinterDevMode(CachedDevMode* holder, HANDLE printer, bool global) {
  if (!holder || !printer)
    return FALSE;
  if (!global && DeferredWritePending().load())
    return FALSE;
  DWORD level = global ? 8 : 9;
  DWORD needed = 0;
  GetPrinterW(printer, level, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_9W))
    return FALSE;
  std::vector<uint8_t> buffer(needed);
  if (!GetPrinterW(printer, level, buffer.data(), needed, &needed))
    return FALSE;
  // Levels 8 and 9 have the same layout: one device-mode pointer into the buffer.
  DEVMODEW* dm = reinterpret_cast<PRINTER_INFO_9W*>(buffer.data())->pDevMode;
  if (!dm)
    return FALSE;
  auto* start = reinterpret_cast<uint8_t*>(dm);
  if (start < buffer.data() || start >= buffer.data() + buffer.size())
    return FALSE;
  size_t length = buffer.data() + buffer.size() - start;
  DevModeHolder source(dm, length, 0);
  BOOL merged;
  {
    WriteLock lock(holder->lock.get());
    merged = MergeDevMode(&holder->holder, &source, kMergeAll);
    holder->holder.Invalidate();
  }
  StampJobContext(holder->holder.private_part());
  return merged;
}

BOOL WritePrinterDevMode(CachedDevMode* holder, HANDLE printer, bool global) {
  if (!holder || !printer)
    return FALSE;
  if (!global && GetHostFacts().in_spooler)
    return FALSE;
  ReadLock lock(holder->lock.get());
  PRINTER_INFO_9W info{holder->holder.devmode()};
  BOOL ok = SetPrinterW(printer, global ? 8 : 9, reinterpret_cast<LPBYTE>(&info), 0);
  if (ok)
    holder->dirty = false;
  return ok;
}

namespace {

struct WriteTask {
  CachedDevMode devmode{true};
  char16_t printer[261] = {};
  DWORD process_id = 0;
  HMODULE module = nullptr;
};

DWORD DeferredWrite(LPVOID parameter) {
  auto* task = static_cast<WriteTask*>(parameter);
  HANDLE printer = nullptr;
  if (OpenPrinterW(task->printer, &printer, nullptr)) {
    Sleep(500);
    if (!GetHostFacts().in_spooler &&
        WritePrinterDevMode(&task->devmode, printer, /*global=*/false)) {
      BroadcastDevModeChange(task->printer, task->process_id);
    }
  }
  DeferredWritePending().store(false);
  if (printer)
    ClosePrinter(printer);
  HMODULE module = task->module;
  delete task;
  // The thread kept the library loaded while it ran. Its reference is dropped on the way out
  // of the thread: after a plain FreeLibrary, this function's own return would run code that
  // another thread may already have unloaded.
  if (module)
    FreeLibraryAndExitThread(module, 0);
  return 0;
}

}  // namespace

BOOL ScheduleDevModeWrite(const DEVMODEW* devmode, size_t length, const char16_t* printer_name) {
  if (!devmode || !printer_name)
    return FALSE;
  auto* task = new WriteTask;
  DevModeHolder source(const_cast<DEVMODEW*>(devmode), length, 0);
  MergeDevMode(&task->devmode.holder, &source, kMergeAll);
  CopyFixedText(task->printer, printer_name, 261);
  task->process_id = CallerApplicationPid() ? CallerApplicationPid() : GetCurrentProcessId();
  // Pin this library for the thread's life: an application may unload the driver while the
  // write still runs, and the thread's code must stay mapped until it returns.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                     reinterpret_cast<LPCWSTR>(&DeferredWrite), &task->module);
  DeferredWritePending().store(true);
  HANDLE thread = CreateThread(nullptr, 0, DeferredWrite, task, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    DeferredWritePending().store(false);
    if (task->module)
      FreeLibrary(task->module);
    delete task;
    return FALSE;
  }
  SetThreadPriority(thread, THREAD_PRIORITY_IDLE);
  ResumeThread(thread);
  CloseHandle(thread);
  return TRUE;
}

namespace {

struct BroadcastScan {
  DWORD self;
  DWORD other;
  std::vector<HWND> targets;
};

BOOL CollectWindow(HWND window, LPARAM param) {
  auto* scan = reinterpret_cast<BroadcastScan*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (pid != scan->self && pid != scan->other)
    scan->targets.push_back(window);
  return TRUE;
}

}  // namespace

std::vector<HWND> BroadcastDevModeChange(const char16_t* printer_name, DWORD process_id) {
  BroadcastScan scan{GetCurrentProcessId(), process_id ? process_id : CallerApplicationPid(), {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&scan));
  for (HWND window : scan.targets) {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window, WM_DEVMODECHANGE, 0, reinterpret_cast<LPARAM>(printer_name),
                        SMTO_ABORTIFHUNG | SMTO_BLOCK, 10, &result);
  }
  return scan.targets;
}

bool WaitForDeferredWrite(DWORD timeout_ms) {
  for (DWORD waited = 0; DeferredWritePending().load(); waited += 10) {
    if (waited >= timeout_ms)
      return false;
    Sleep(10);
  }
  return true;
}
