// The driver's minimal runtime: heap functions, the exit table run at unload, the DLL entry
// dispatch, and the facts about the host process (who loaded the driver, who runs it).
#pragma once

#include <cstddef>
#include <string>

#include "platform/kernel/Module.h"  // DLL_PROCESS_* reasons
#include "platform/win/Types.h"

// Heap blocks of the driver and the port monitor. Not zeroed.
void* MemAlloc(size_t size);
void* MemRealloc(void* block, size_t size);
void MemFree(void* block);

// RPC stub memory: zero-filled.
void* MIDL_user_allocate(size_t size);
void MIDL_user_free(void* block);

// An exit function receives its index in the exit table.
using ExitFunction = void (*)(int index);
inline constexpr int kMaxExitFunctions = 256;

// Appends to the exit table; 0, or -1 when the table is full (the function is then never
// called).
int RegisterExitFunction(ExitFunction function);
// Runs the exit table from the last registered function to the first and empties it.
void RunExitFunctions();

// The DLL entry shared by tslprn and tslport: on attach runs `initialisers` in order (each may
// register its clean-up) and then `on_attach`; on detach runs `on_detach` and then the exit
// table in reverse. Thread attach and detach do nothing. Always TRUE. The module loader calls
// the exported DllMain, which passes its own tables here: nothing runs at static
// initialisation.
struct DllTables {
  void (*const* initialisers)() = nullptr;
  size_t initialiser_count = 0;
  void (*on_attach)(HINSTANCE module) = nullptr;
  void (*on_detach)() = nullptr;
};
BOOL DriverDllEntry(HINSTANCE module, DWORD reason, const DllTables& tables);

// Who runs this process: computer ("\\" and the name, at most 17 characters), account
// (domain\user) and session.
struct ProcessIdentity {
  char16_t computer[18];
  char16_t user[257];
  DWORD session_id;
};

// Fills the process identity (done once at attach; again when asked to).
void FillProcessIdentity();
// The identity record; filled on first use when attach has not run.
const ProcessIdentity& GetProcessIdentity();

// The host process: its executable name and id, and whether it is the spooler daemon or the
// print host that serves 32-bit applications.
struct HostFacts {
  char16_t executable[260];
  DWORD process_id;
  bool in_spooler;
  bool in_print_host;
  DWORD load_ticks;
  HINSTANCE module;
};

// Records the host facts from the process's image name.
void FillHostFacts(HINSTANCE module);
const HostFacts& GetHostFacts();
// Overrides the host's executable name, for tests and for hosts that name themselves.
void SetHostExecutable(const char16_t* name);

// True when `executable` names `host` ignoring case, with or without ".exe".
bool IsHostName(const char16_t* executable, const char16_t* host);
