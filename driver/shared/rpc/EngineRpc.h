// Stubs of the engine's interfaces (EngineControl, JobStream with its JobHandle context): the
// client calls and the server routines, which hand each decoded call to the handlers the
// serving engine sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rpc/Rpc.h"
#include "platform/rpc/Runtime.h"

namespace tslrpc {

// ---- client: EngineControl ----
// Each returns the call's status and stores the procedure's result in *result.
DWORD EngineAddRef(RPC_BINDING_HANDLE binding, long* result);
DWORD EngineRelease(RPC_BINDING_HANDLE binding, long* result);
DWORD EngineGetProcessId(RPC_BINDING_HANDLE binding, long* result);
DWORD EngineGrantProcessAccess(RPC_BINDING_HANDLE binding,
                               const void* sid,
                               uint32_t sid_length,
                               uint32_t access,
                               long* result);
// `buffer` receives at most `length` characters with the terminator.
DWORD EngineGetDescription(RPC_BINDING_HANDLE binding,
                           char16_t* buffer,
                           uint32_t length,
                           long* result);
DWORD EngineGetAboutText(RPC_BINDING_HANDLE binding,
                         uint16_t kind,
                         char16_t* buffer,
                         uint32_t length,
                         long* result);
// Asynchronous: completes `state` when the engine has queued the page.
DWORD EngineOpenWebPage(PRPC_ASYNC_STATE state, RPC_BINDING_HANDLE binding, uint16_t kind);
DWORD EngineAddPrinterConnection(RPC_BINDING_HANDLE binding, const char16_t* printer, long* result);
DWORD EngineSetupUserProfiles(RPC_BINDING_HANDLE binding, const char16_t* printer, long* result);
DWORD EngineShowMessage(RPC_BINDING_HANDLE binding, const char16_t* text, long* result);
// Ends the engine; the call comes back with the transport's failure when it worked.
DWORD EngineExit(RPC_BINDING_HANDLE binding);

// ---- client: JobStream ----
// A job handle is a client context; null when none is open.
using JobHandle = rpc::ClientContext*;
DWORD JobCreate(RPC_BINDING_HANDLE binding, const void* settings, uint32_t length, JobHandle* job);
// Closes the job; *job becomes null.
DWORD JobClose(JobHandle* job, long* result);
// `section` is the band surface's mapping handle, sent as a descriptor, or null.
DWORD JobStartPage(JobHandle job,
                   const void* record,
                   uint32_t length,
                   HANDLE section,
                   long* result);
DWORD JobEndPage(JobHandle job, long* result);
DWORD JobAddStripe(JobHandle job, int32_t bytes, long* result);
DWORD JobReportResult(JobHandle job, const void* bytes, uint32_t length, long* result);

// ---- server ----

// What an engine serves. Strings arrive checked; out buffers are the caller's length (a
// length of 0 or below arrives as 0).
struct EngineHandlers {
  long (*add_ref)();
  long (*release)();
  long (*get_process_id)();
  long (*grant_process_access)(const std::vector<uint8_t>& sid, uint32_t length, uint32_t access);
  long (*get_description)(char16_t* buffer, uint32_t length);
  long (*get_about_text)(uint16_t kind, char16_t* buffer, uint32_t length);
  void (*open_web_page)(uint16_t kind);
  long (*add_printer_connection)(const std::u16string& printer);
  long (*setup_user_profiles)(const std::u16string& printer);
  // Jobs: the object behind a JobHandle. create returns null on failure; rundown is called
  // for a handle whose client went away without closing it.
  void* (*job_create)(const std::vector<uint8_t>& settings, uint32_t length);
  long (*job_close)(void* job);
  void (*job_rundown)(void* job);
  // `section` is a handle of this process (owned by the handler), or null.
  long (*job_start_page)(void* job,
                         const std::vector<uint8_t>& record,
                         uint32_t length,
                         HANDLE section);
  long (*job_end_page)(void* job);
  long (*job_add_stripe)(void* job, int32_t bytes);
  long (*job_report_result)(void* job, const std::vector<uint8_t>& bytes, uint32_t length);
  long (*show_message)(const std::u16string& text);
  void (*exit_engine)();
  // Asked before every procedure of both interfaces with the current call's caller; false
  // refuses the call with ERROR_ACCESS_DENIED. Null admits every caller.
  bool (*admit)();
};
// Not owned; null makes every call fail.
void SetEngineHandlers(const EngineHandlers* handlers);

extern const RPC_SERVER_INTERFACE kEngineControlServer;
extern const RPC_SERVER_INTERFACE kJobStreamServer;

}  // namespace tslrpc
