// The printer-interface half's engine connection and the engine starts in the caller's own
// context.
#include "driver/EngineConnection.h"

#include <cstring>
#include <string>

#include "driver/shared/FileNames.h"
#include "driver/shared/ProductSettings.h"
#include "driver/shared/rpc/EngineRpc.h"
#include "driver/shared/rpc/Interfaces.h"
#include "platform/kernel/Message.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/win/Status.h"

namespace {

// Keeps one binding per process to the current user's engine, guarded by a mutex and counted by
// use, and starts the engine when its ready event does not exist yet. Acquire creates the shared
// object and binds it on the first use: a restricted caller gets the endpoint from the port
// monitor, another caller through StartAndWait, and both paths end in BindEngine. The query
// methods need the binding an Acquire made and return 0 without one. The free functions at the end
// fill a JobEngineLink of the caller and leave the shared connection alone.
constexpr DWORD kStartWait = 10000;
constexpr char16_t kDesktop[] = u"Winsta0\\Default";

EngineConnection* g_connection = nullptr;
std::once_flag g_once;

// Joins the prefix, at most 36 characters of the user and the session as eight hex digits. With
// prefix "TSL1_1_", user "DOM\Ann Lee" and session 2 this gives "TSL1_1_DOM_Ann_Lee_00000002". The
// longest endpoint name is 7 + 36 + 1 + 8 = 52 characters, which fits the 56-character endpoint
// buffers with its terminator.
std::u16string Instance(const char16_t* prefix, const char16_t* user, DWORD session) {
  std::u16string text = prefix;
  std::u16string name = user ? user : u"";
  text += name.substr(0, 36);
  text += u'_';
  static const char16_t kHex[] = u"0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4)
    text += kHex[(session >> shift) & 0xF];
  // Spaces must go because SpawnEngine passes the names unquoted on a command line; backslashes
  // must go because an event name may hold one only after its namespace prefix.
  for (size_t i = std::char_traits<char16_t>::length(prefix); i < text.size(); ++i)
    if (text[i] == u' ' || text[i] == u'\\')
      text[i] = u'_';
  return text;
}

// `result` is a reference because the RPC call stands in the same argument list: a copy could be
// taken before the call had filled it. A returned 0 may also be the engine's own answer.
long Guard(DWORD status, const long& result) {
  if (status != RPC_S_OK) {
    SetLastError(status);
    return 0;
  }
  return result;
}

// Starts tslcore with the two names; the desktop is only recorded here.
bool SpawnEngine(const std::u16string& event_name, const std::u16string& endpoint) {
  char16_t folder[520];
  if (GetEngineDirectory(folder, 520) == 0)
    return false;
  std::u16string program = std::u16string(folder) + kEngineProgram;
  // The quotes keep a folder with spaces in one piece. The string is a local, writable one because
  // CreateProcessW may change the command line in place.
  std::u16string command = u"\"" + program + u"\" " + event_name + u" " + endpoint;
  std::u16string desktop = kDesktop;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = 5;  // SW_SHOW
  startup.lpDesktop = desktop.data();
  PROCESS_INFORMATION info{};
  // The engine outlives the program that starts it: it takes none of that program's streams.
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &info))
    return false;
  CloseHandle(info.hProcess);
  if (info.hThread)
    CloseHandle(info.hThread);
  return true;
}

// Opens or creates the ready event (private to the caller) and starts the engine when it is
// new; then waits for it. `start_must_succeed` fails at once when the engine cannot start.
bool StartAndWait(const ProcessIdentity& identity,
                  char16_t* endpoint,
                  DWORD wait_ms,
                  bool start_must_succeed) {
  std::u16string event_name = EngineReadyEventName(identity.user, identity.session_id);
  std::u16string endpoint_name = EngineEndpointName(identity.user, identity.session_id);
  // Manual reset: once set, the event stays set, so several callers waiting on the same engine all
  // get through.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
  if (!event)
    return false;
  // Must directly follow CreateEventW, which reports an existing event through the last error even
  // though it succeeds. When the event exists, this caller starts nothing and only waits.
  if (GetLastError() != ERROR_ALREADY_EXISTS) {
    // Without `start_must_succeed` a failed start still goes on to the wait, so it can cost the
    // full `wait_ms`.
    if (!SpawnEngine(event_name, endpoint_name) && start_must_succeed) {
      CloseHandle(event);
      return false;
    }
  }
  bool ready = WaitForSingleObject(event, wait_ms) == WAIT_OBJECT_0;
  CloseHandle(event);
  // The endpoint is filled in even when the wait timed out, so callers have to go by the return
  // value.
  size_t n = std::min<size_t>(endpoint_name.size(), 55);
  std::memcpy(endpoint, endpoint_name.c_str(), n * sizeof(char16_t));
  endpoint[n] = 0;
  return ready;
}

}  // namespace

std::u16string EngineReadyEventName(const char16_t* user, DWORD session) {
  return u"Global\\" + Instance(u"TSLCORE_SE_1_", user, session);
}

std::u16string EngineEndpointName(const char16_t* user, DWORD session) {
  return Instance(u"TSL1_1_", user, session);
}

bool IsRestrictedCaller() {
  HANDLE token = nullptr;
  // A thread has a token of its own only while it impersonates; otherwise the process token
  // decides. When neither opens, the caller counts as unrestricted.
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) &&
      !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return false;
  bool restricted = IsTokenRestricted(token) != FALSE;
  CloseHandle(token);
  return restricted;
}

bool StartEngine(const ProcessIdentity& identity, char16_t* endpoint, DWORD wait_ms) {
  return StartAndWait(identity, endpoint, wait_ms, false);
}

EngineConnection* EngineConnection::Shared() {
  // Cleanup does not reset the once flag, so after it has run Shared returns null and the
  // connection must not be used again.
  std::call_once(g_once, [] {
    g_connection = new EngineConnection;
    RegisterExitFunction(Cleanup);
  });
  return g_connection;
}

EngineConnection* EngineConnection::Acquire() {
  Shared();
  std::lock_guard<std::mutex> guard(g_connection->lock_);
  // A use is counted even when Bind fails, so callers check bound(). The next attempt to bind
  // comes only after the count has dropped back to 0.
  if (g_connection->use_count_++ == 0)
    g_connection->Bind(GetProcessIdentity());
  return g_connection;
}

void EngineConnection::Release() {
  std::lock_guard<std::mutex> guard(lock_);
  if (--use_count_ <= 0 && binding_) {
    long count = 0;
    // The engine's count, raised by EngineAddRef in BindEngine, is given back while the binding
    // still exists to carry the call.
    Guard(tslrpc::EngineRelease(binding_, &count), count);
    RpcBindingFree(&binding_);
    binding_ = nullptr;
  }
}

void EngineConnection::Cleanup(int) {
  if (!g_connection)
    return;
  // Forces the last release whatever uses are still out: with three open, the count goes from 3 to
  // 1 and then to 0. One EngineRelease is enough because the binding took a single count.
  g_connection->use_count_ = 1;
  g_connection->Release();
  // The module unloads: its globals, the only references to the connection, go with it.
  delete g_connection;
  g_connection = nullptr;
}

bool EngineConnection::Bind(const ProcessIdentity& identity) {
  if (binding_)
    return true;
  char16_t endpoint[56] = {};
  // The lookup runs as the process itself; the thread's impersonation comes back afterwards.
  HANDLE thread_token = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE | TOKEN_QUERY, TRUE, &thread_token))
    RevertToSelf();
  bool located = false;
  // After the revert the thread has no token, so this judges the process token. A restricted
  // process leaves finding the engine to the port monitor.
  if (IsRestrictedCaller()) {
    if (MonitorConnection* monitor = MonitorConnection::Create(nullptr)) {
      located = monitor->LocateEngine(identity.user, identity.session_id, endpoint) != 0;
      monitor->Release();
    }
  } else {
    located = StartEngine(identity, endpoint, kStartWait);
  }
  if (thread_token) {
    SetThreadToken(nullptr, thread_token);
    CloseHandle(thread_token);
  }
  if (!located)
    return false;
  // Only a carrier: JobEngineLink has no destructor, so the binding outlives it, along with the
  // time limits set on it.
  JobEngineLink link;
  if (!BindEngine(&link, endpoint, false, win::CurrentIdentity().uid))
    return false;
  binding_ = link.binding;
  return true;
}

long EngineConnection::BoundProcessId() {
  EngineConnection* connection = Shared();
  // GetProcessId takes no lock itself. This caller may hold no use, so without the lock a Release
  // on another thread could free the binding during the call.
  std::lock_guard<std::mutex> guard(connection->lock_);
  return connection->GetProcessId();
}

long EngineConnection::GetProcessId() {
  long result = 0;
  return binding_ ? Guard(tslrpc::EngineGetProcessId(binding_, &result), result) : 0;
}

long EngineConnection::GetDescription(char16_t* buffer, uint32_t length) {
  long result = 0;
  return binding_ ? Guard(tslrpc::EngineGetDescription(binding_, buffer, length, &result), result)
                  : 0;
}

long EngineConnection::GetAboutText(uint16_t kind, char16_t* buffer, uint32_t length) {
  long result = 0;
  return binding_
             ? Guard(tslrpc::EngineGetAboutText(binding_, kind, buffer, length, &result), result)
             : 0;
}

void EngineConnection::OpenWebPage(uint16_t kind) {
  if (!binding_)
    return;
  RPC_ASYNC_STATE state;
  if (RpcAsyncInitializeHandle(&state, sizeof(state)) != RPC_S_OK)
    return;
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!done)
    return;
  state.NotificationType = RpcNotificationTypeEvent;
  state.hEvent = done;
  if (tslrpc::EngineOpenWebPage(&state, binding_, kind) == RPC_S_OK) {
    // The caller's windows keep answering while the engine works.
    for (;;) {
      DWORD woke =
          MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE | QS_POSTMESSAGE);
      // Index 1, just past the single handle, means messages have arrived; the finished call or a
      // failed wait ends the loop.
      if (woke != WAIT_OBJECT_0 + 1)
        break;
      MSG msg;
      // The queue is emptied each time, because the next wait wakes only for messages that arrive
      // after this look.
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&msg);
      }
    }
    // A started asynchronous call has to be completed before `state` leaves the stack.
    RpcAsyncCompleteCall(&state, nullptr);
  }
  CloseHandle(done);
}

bool StartEngineAndBind(JobEngineLink* link) {
  const ProcessIdentity& identity = GetProcessIdentity();
  char16_t endpoint[56] = {};
  // Unlike Bind, this keeps the thread's impersonation and gives up at once when the engine
  // process cannot be created.
  if (!StartAndWait(identity, endpoint, EngineWaitBound(), true))
    return false;
  return BindEngine(link, endpoint, false, win::CurrentIdentity().uid);
}

namespace {

long CallAtEngine(JobEngineLink* link,
                  const char16_t* printer,
                  DWORD (*call)(RPC_BINDING_HANDLE, const char16_t*, long*)) {
  // A failed start gets one more try, so with the default bound of 60 s the ready waits alone can
  // take 120 s. A binding stays in `link` for later calls, and the caller releases it.
  if (!link->binding && !StartEngineAndBind(link))
    StartEngineAndBind(link);
  if (!link->binding)
    return 0;
  long result = 0;
  return Guard(call(link->binding, printer, &result), result);
}

}  // namespace

long AddConnectionAtEngine(JobEngineLink* link, const char16_t* printer) {
  return CallAtEngine(link, printer, tslrpc::EngineAddPrinterConnection);
}

long SetupUserAtEngine(JobEngineLink* link, const char16_t* printer) {
  return CallAtEngine(link, printer, tslrpc::EngineSetupUserProfiles);
}
