/*
 * Sets up the monitor's process-wide resources through the table given to the DLL entry and takes
 * them down through the exit functions that its entries register. Temporary printers are deleted
 * on a separate thread, whose event both callers and the shutdown wait for. The desktop mutex has
 * a holder thread that starts on the first request; one lock guards its handles and flag, and two
 * events carry its ready and stop signals.
 */
#include "portmon/MonitorState.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "driver/shared/Runtime.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"
#include "portmon/ListenerSlot.h"
#include "portmon/Rendezvous.h"
#include "portmon/StartingEngines.h"
#include "portmon/TempPrinters.h"

namespace {

HINSTANCE g_module = nullptr;
MONITORINIT g_init_copy{};
HANDLE g_driver_deletion = nullptr;
HANDLE g_cleanup_done = nullptr;

// The desktop mutex lives on its own thread: a mutex owned by an RPC call thread would be
// abandoned when that thread ends.
std::mutex g_desktop_lock;
HANDLE g_desktop_thread = nullptr;
HANDLE g_desktop_stop = nullptr;
HANDLE g_desktop_ready = nullptr;
bool g_desktop_held = false;
// A holder thread reports within this time; it does nothing but create the mutex.
constexpr DWORD kHolderStartMs = 5000;

DWORD CleanupThread(LPVOID) {
  DeleteTemporaryPrinters();
  SetEvent(g_cleanup_done);
  return 0;
}

DWORD DesktopHolder(LPVOID) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"TSL::SetupDesktop::M");
  // When the name already exists, CreateMutexW still returns a handle but ignores the request for
  // ownership, so only a newly made mutex counts as held.
  bool held = mutex && GetLastError() != ERROR_ALREADY_EXISTS;
  if (mutex && !held) {
    CloseHandle(mutex);
    mutex = nullptr;
  }
  {
    std::lock_guard<std::mutex> guard(g_desktop_lock);
    g_desktop_held = held;
  }
  SetEvent(g_desktop_ready);
  if (!held)
    return 0;
  // Only the owning thread can release a mutex, so this thread parks here until it is told to stop
  // and then releases it itself.
  WaitForSingleObject(g_desktop_stop, INFINITE);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}

void CloseDriverDeletion(int) {
  if (g_driver_deletion) {
    // The event is named, so a handle opened elsewhere can outlive this one; the reset leaves it
    // unsignalled for such a holder.
    ResetEvent(g_driver_deletion);
    CloseHandle(g_driver_deletion);
    g_driver_deletion = nullptr;
  }
}

void InitDriverDeletion() {
  // Private to the spooler's account: the driver's events run in the spooler too.
  g_driver_deletion = CreateEventW(nullptr, TRUE, FALSE, u"Global\\TSL_OnDriverDeletion");
  RegisterExitFunction(CloseDriverDeletion);
}

void CloseCleanup(int) {
  if (g_cleanup_done) {
    // The clean-up thread runs this module's code and sets this event, so the shutdown waits for
    // it before closing the handle.
    WaitForSingleObject(g_cleanup_done, INFINITE);
    CloseHandle(g_cleanup_done);
    g_cleanup_done = nullptr;
  }
}

void InitCleanup() {
  g_cleanup_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without a thread nobody would set the event and its waiters would block for ever, so a failed
  // start sets it at once.
  HANDLE thread = CreateThread(nullptr, 0, CleanupThread, nullptr, 0, nullptr);
  if (thread)
    CloseHandle(thread);
  else
    SetEvent(g_cleanup_done);
  RegisterExitFunction(CloseCleanup);
}

// Runs after the server has stopped (the table runs backwards), when no request can remember
// another start.
void ReleaseStarts(int) {
  ReleaseEngineStarts();
}
void InitStartRelease() {
  RegisterExitFunction(ReleaseStarts);
}

void StopServer(int) {
  StopRendezvousServer();
}
void InitServerCleanup() {
  RegisterExitFunction(StopServer);
}

void FreeProfiles(int) {
  FreeProfileCache();
}
void InitProfileCleanup() {
  RegisterExitFunction(FreeProfiles);
}

void CloseSlot(int) {
  ListenerSlotStop();
}
void InitSlot() {
  ListenerSlotSetup();
  RegisterExitFunction(CloseSlot);
}

void StopDesktopHolder(int) {
  std::lock_guard<std::mutex> guard(g_desktop_lock);
  if (g_desktop_thread) {
    SetEvent(g_desktop_stop);
    WaitForSingleObject(g_desktop_thread, INFINITE);
    CloseHandle(g_desktop_thread);
    g_desktop_thread = nullptr;
  }
  for (HANDLE* h : {&g_desktop_stop, &g_desktop_ready}) {
    if (*h)
      CloseHandle(*h);
    *h = nullptr;
  }
  g_desktop_held = false;
}
void InitDesktopHolder() {
  RegisterExitFunction(StopDesktopHolder);
}

void Attach(HINSTANCE module) {
  g_module = module;
  DisableThreadLibraryCalls(module);
}

// The order matters: exit functions run in reverse, so the slot wakes its parked listeners before
// the server stops, and the driver-deletion event closes last.
void (*const kInitialisers[])() = {
    InitDriverDeletion, InitCleanup,       InitStartRelease, InitServerCleanup,
    InitProfileCleanup, InitDesktopHolder, InitSlot};

const DllTables kTables = {kInitialisers, sizeof(kInitialisers) / sizeof(kInitialisers[0]), Attach,
                           nullptr};

}  // namespace

const DllTables& MonitorDllTables() {
  return kTables;
}

HINSTANCE MonitorModule() {
  return g_module;
}

void KeepMonitorInit(const MONITORINIT* init) {
  if (!init)
    return;
  // A shorter structure is read only up to its own size; the rest of the copy keeps its earlier
  // content, zero at first.
  size_t size = std::min<size_t>(init->cbSize, sizeof(MONITORINIT));
  std::memcpy(&g_init_copy, init, size);
}

void WaitForStartupCleanup() {
  if (g_cleanup_done)
    WaitForSingleObject(g_cleanup_done, INFINITE);
}

bool HoldDesktopMutex() {
  HANDLE ready = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_desktop_lock);
    if (g_desktop_held)
      return true;
    if (!g_desktop_thread) {
      g_desktop_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      g_desktop_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      if (!g_desktop_stop || !g_desktop_ready)
        return false;
      g_desktop_thread = CreateThread(nullptr, 0, DesktopHolder, nullptr, 0, nullptr);
      if (!g_desktop_thread)
        return false;
    }
    // The handle is copied under the lock but waited for outside it, since the holder thread needs
    // the same lock to report its result.
    ready = g_desktop_ready;
  }
  WaitForSingleObject(ready, kHolderStartMs);
  std::lock_guard<std::mutex> guard(g_desktop_lock);
  return g_desktop_held;
}

std::u16string EngineFolder() {
  DWORD needed = 0;
  GetPrinterDriverDirectoryW(nullptr, nullptr, 1, nullptr, 0, &needed);
  // The size is in bytes: 60 gives a buffer of 31 characters, one more than reported, so the text
  // ends in a zero.
  if (needed < 2 || needed > 4096)
    return {};
  std::vector<char16_t> buffer(needed / 2 + 1, u'\0');
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(buffer.data()),
                                  needed, &needed))
    return {};
  return std::u16string(buffer.data()) + u"/3/";
}
