// Stubs of the RemoteSession interface between two engines: the workstation engine keeps a
// SessionRun call open on the print server's engine, which forwards a job's progress and
// messages to it as callbacks inside that call.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rpc/Rpc.h"
#include "platform/win/Guid.h"

namespace tslrpc {

inline constexpr GUID kRemoteSessionId = {0x50ebd0b4,
                                          0xff74,
                                          0x4ff7,
                                          {0xaf, 0xcc, 0x71, 0x9b, 0xad, 0xba, 0xc3, 0x4c}};

inline constexpr uint32_t kSessionRun = 0;
inline constexpr uint32_t kSessionEnd = 1;

// Callback numbers, issued by the server inside SessionRun.
enum SessionCallbackOp : uint32_t {
  kSessionStarted = 0,
  kSessionNotify1 = 1,
  kSessionNotify2 = 2,
  kSessionNotify3 = 3,
  kSessionNotify4 = 4,
  kSessionNotifyError = 5,
  kSessionNotifyJob = 6,
  kSessionCreateProgress = 7,
  kSessionReleaseProgress = 8,
  kSessionProgressText = 9,
  kSessionProgressPage = 10,
  kSessionIsCancelled = 11,
  kSessionProgressShow = 12,
  kSessionProgressState = 13,
  kSessionMessageBox = 14,
  kSessionCallbackCount = 15,
};

struct SessionJobRecord {
  int32_t job_id = 0;
  std::u16string job_name;
  std::u16string output_name;
};

// One decoded callback. Strings the server sent as null arrive with their `has_` flag clear.
struct SessionCall {
  uint32_t op = 0;
  uint32_t cookie = 0;
  std::u16string printer, text, caption;
  bool has_printer = false, has_text = false, has_caption = false;
  int32_t a = 0, b = 0;  // code; page; position and of; flag; state; message-box flags
  bool has_job = false;
  SessionJobRecord job;
};

// ---- client ----

// The client's handler of every callback, on the thread inside SessionRun; its result is the
// callback's (ignored for those without one).
using SessionCallbackHandler = long (*)(const SessionCall& call);
// Runs one session; returns when the server ends it or the connection breaks.
DWORD SessionRun(RPC_BINDING_HANDLE binding,
                 uint32_t cookie,
                 SessionCallbackHandler handler,
                 long* result);
DWORD SessionEnd(RPC_BINDING_HANDLE binding, uint32_t cookie, long* result);

// ---- server ----

struct SessionHandlers {
  long (*run)(uint32_t cookie);
  long (*end)(uint32_t cookie);
};
// Not owned; null makes every call fail.
void SetSessionHandlers(const SessionHandlers* handlers);

extern const RPC_SERVER_INTERFACE kRemoteSessionServer;

// Inside a SessionRun call: issues `call` (its op and arguments) to the client and stores the
// callback's result. Fails at once when the client's connection has closed.
DWORD IssueSessionCallback(const SessionCall& call, long* result);

}  // namespace tslrpc
