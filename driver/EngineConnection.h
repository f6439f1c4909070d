// The current user's engine for the printer-interface half (settings pages, document and
// printer events): one binding per process, taken with Acquire and given back with Release,
// and the engine starts in the caller's own context.
#pragma once

#include <cstdint>
#include <mutex>

#include "driver/EngineLink.h"
#include "driver/shared/Runtime.h"

class EngineConnection {
 public:
  // The process's connection; the first Acquire binds it.
  static EngineConnection* Acquire();
  void Release();
  // The engine's process id when the process's connection is bound now, else 0; never binds.
  static long BoundProcessId();

  bool bound() const { return binding_ != nullptr; }
  long GetProcessId();
  long GetDescription(char16_t* buffer, uint32_t length);
  long GetAboutText(uint16_t kind, char16_t* buffer, uint32_t length);
  // Asks the engine to open a web page and keeps this thread's windows answering until it has.
  void OpenWebPage(uint16_t kind);

  // For tests: the use count.
  int32_t use_count() const { return use_count_; }

 private:
  static EngineConnection* Shared();
  bool Bind(const ProcessIdentity& identity);
  static void Cleanup(int);

  RPC_BINDING_HANDLE binding_ = nullptr;
  std::mutex lock_;
  int32_t use_count_ = 0;
};

// Whether the calling thread's token (else the process's) is restricted. Tokens carry no
// integrity level here, so only a restricted token counts.
bool IsRestrictedCaller();

// Finds or starts the engine of `identity` in the caller's own context: the ready event
// (private to the caller), tslcore with the event and endpoint names when the event is new,
// and a wait of at most `wait_ms` for it. `endpoint` holds 56 characters.
bool StartEngine(const ProcessIdentity& identity, char16_t* endpoint, DWORD wait_ms);

// The engine start of the printer events and the per-user set-up: starts or finds this
// process's engine and binds `link` to it (ncalrpc). The wait is bounded by EngineWaitBound.
bool StartEngineAndBind(JobEngineLink* link);
// EngineAddPrinterConnection and EngineSetupUserProfiles on the process's engine, starting it
// when `link` is unbound.
long AddConnectionAtEngine(JobEngineLink* link, const char16_t* printer);
long SetupUserAtEngine(JobEngineLink* link, const char16_t* printer);

// The engine's instance names for a user and session.
std::u16string EngineReadyEventName(const char16_t* user, DWORD session);
std::u16string EngineEndpointName(const char16_t* user, DWORD session);
