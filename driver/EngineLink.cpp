// MonitorConnection, JobEngineLink and the job road.
#include "driver/EngineLink.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/shared/FileNames.h"
#include "driver/shared/Runtime.h"
#include "driver/shared/rpc/Interfaces.h"
#include "driver/shared/rpc/MonitorRpc.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Mapping.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Thread.h"
#include "platform/registry/Registry.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace {

// Carries a print job to the engine of the job's user over RPC. ConnectJobEngine turns the account
// into a uid, gets the endpoint from the port monitor through a short-lived MonitorConnection and
// has BindEngine check the server and take a use count. On the bound link, Create opens the job,
// the page and stripe calls work on it, Close ends it, and Release gives the engine back. These
// calls go through Checked, which notes in the link when a failure came from the connection rather
// than from the engine's answer.
constexpr char16_t kPortName[] = u"TSL";
std::atomic<DWORD> g_wait_bound{60000};

size_t Length(const char16_t* text) {
  return text ? std::char_traits<char16_t>::length(text) : 0;
}

// The exception guard of every call: a failed call leaves its status as the last error and
// reports 0. `result` is read after the call has filled it.
long Guard(DWORD status, const long& result) {
  if (status != RPC_S_OK) {
    SetLastError(status);
    return 0;
  }
  return result;
}

RPC_BINDING_HANDLE ComposeBinding(const char16_t* protseq,
                                  const char16_t* address,
                                  const std::u16string& endpoint) {
  // The compose call takes writable strings, hence the local copies. An empty address is passed as
  // null, which means this computer.
  std::u16string p = protseq, a = address ? address : u"", e = endpoint;
  RPC_WSTR text = nullptr;
  if (RpcStringBindingComposeW(nullptr, p.data(), a.empty() ? nullptr : a.data(), e.data(), nullptr,
                               &text) != RPC_S_OK)
    return nullptr;
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcBindingFromStringBindingW(text, &binding) != RPC_S_OK)
    binding = nullptr;
  // The text is freed whether or not a binding came of it; the binding itself belongs to the
  // caller.
  RpcStringFreeW(&text);
  return binding;
}

std::u16string LocalComputerWithSlashes() {
  return u"\\\\" + rpc::LocalComputerName();
}

}  // namespace

DWORD EngineAnswerSeconds() {
  constexpr DWORD kDefault = 60, kMost = 3600;
  DWORD seconds = 0, size = sizeof(seconds);
  // A missing value, one of another type, 0 and anything above 3600 all give the default: 3601
  // yields 60, it is not cut to 3600.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kProductKey, u"EngineTimeout", RRF_RT_REG_DWORD, nullptr,
                   &seconds, &size) != ERROR_SUCCESS ||
      seconds == 0 || seconds > kMost)
    return kDefault;
  return seconds;
}

// How many answer times one call to an engine may take in all.
constexpr ULONG_PTR kAnswerTimesPerCall = 10;

namespace {
std::u16string EngineOf(const char16_t* account) {
  return u"the engine of " + std::u16string(account && *account ? account : u"?");
}
}  // namespace

std::u16string EngineUnansweredReason(const char16_t* account, DWORD seconds) {
  return EngineOf(account) + u" did not answer in " + win::Utf8ToUtf16(std::to_string(seconds)) +
         u" s";
}

std::u16string EngineNotStartedReason(const char16_t* account, DWORD code) {
  std::string why = code ? win::StatusText(code) : "it did not become ready in time";
  // The reason ends a longer sentence, so the closing period and line breaks go and the first
  // letter becomes small: "Access is denied.\r\n" ends up as "access is denied".
  while (!why.empty() && (why.back() == '.' || why.back() == '\n' || why.back() == '\r'))
    why.pop_back();
  // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
  // can have in UTF-8 text.
  if (!why.empty())
    why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
  return EngineOf(account) + u" could not be started: " + win::Utf8ToUtf16(why);
}

std::u16string EngineEndedReason(const char16_t* account, DWORD page) {
  if (page == 0)
    return EngineOf(account) + u" ended before the first page";
  return EngineOf(account) + u" ended during page " + win::Utf8ToUtf16(std::to_string(page));
}

DWORD EngineWaitBound() {
  return g_wait_bound.load();
}

void SetEngineWaitBoundForTesting(DWORD milliseconds) {
  g_wait_bound = milliseconds;
}

// Goes from account to SID, from the SID's text form to the uid. `uid` is written only on success.
bool UidOfAccount(const char16_t* account, uint32_t* uid) {
  if (!account || !*account)
    return false;
  BYTE sid[68];
  DWORD sid_size = sizeof(sid);
  char16_t domain[260];
  DWORD domain_size = 260;
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, account, sid, &sid_size, domain, &domain_size, &use))
    return false;
  std::optional<uid_t> found = win::UidForSidString(win::SidToString(sid));
  if (!found)
    return false;
  *uid = *found;
  return true;
}

// ---- MonitorConnection ----

MonitorConnection* MonitorConnection::Create(const char16_t* server) {
  // Null means only that memory ran out. When the monitor could not be reached, the object still
  // comes back, unbound, and its calls return 0.
  auto* connection = new (std::nothrow) MonitorConnection;
  if (!connection)
    return nullptr;
  connection->Bind(server);
  connection->use_count_ = 1;
  return connection;
}

void MonitorConnection::Bind(const char16_t* server) {
  // At most 17 characters are kept, as `server_` holds 18 with the terminator; a null server
  // becomes an empty name.
  size_t n = std::min<size_t>(Length(server), 17);
  if (server)
    std::memcpy(server_, server, n * sizeof(char16_t));
  server_[n] = 0;
  // For server "\\SRV" the name is "\\SRV\,XcvPort TSL"; for this computer it is ",XcvPort TSL",
  // without the leading backslash.
  std::u16string xcv_name = std::u16string(server_) + u"\\,XcvPort " + kPortName;
  if (!server_[0])
    xcv_name = std::u16string(u",XcvPort ") + kPortName;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, 0};
  if (!OpenPrinterW(xcv_name.c_str(), &xcv_, &defaults))
    xcv_ = nullptr;
  // This computer may be named by nothing, by "\\" and its name, or by the bare name. All three
  // lead to the local endpoint instead of the named pipe.
  bool local = !server_[0] || win::EqualsIgnoreCase(server_, LocalComputerWithSlashes()) ||
               win::EqualsIgnoreCase(server_, rpc::LocalComputerName());
  if (local) {
    server_[0] = 0;
    binding_ = ComposeBinding(u"ncalrpc", nullptr, tslrpc::kMonitorLocalEndpoint);
  } else {
    binding_ = ComposeBinding(u"ncacn_np", server_, tslrpc::kMonitorPipeEndpoint);
  }
  // The monitor runs in the spooler: a listener of another account under its name would be
  // told whose engine to start and where jobs go.
  if (binding_)
    RpcBindingSetOption(binding_, RPC_C_OPT_MACHINE_SERVICE, TRUE);
  DWORD needed = 0, status = 0;
  BOOL sent = xcv_ && XcvDataW(xcv_, u"6", nullptr, 0, nullptr, 0, &needed, &status);
  // The binding is kept only when the data channel took the request, the status came back non-zero
  // and the server listens. Otherwise it is freed and cleared, and bound() is false.
  if (binding_ && (!sent || status == 0 || RpcMgmtIsServerListening(binding_) != RPC_S_OK))
    RpcBindingFree(&binding_);
}

long MonitorConnection::LocateEngine(const char16_t* user, DWORD session, char16_t* endpoint) {
  if (!binding_) {
    SetLastError(RPC_S_INVALID_BINDING);
    return 0;
  }
  long result = 0;
  return Guard(
      tslrpc::LocateEngine(binding_, user, session, endpoint, tslrpc::kEndpointChars, &result),
      result);
}

long MonitorConnection::NotifyListeners(const char16_t* computer,
                                        const char16_t* user,
                                        const char16_t* endpoint) {
  if (!binding_)
    return 0;
  long result = 0;
  return Guard(tslrpc::NotifyListeners(binding_, computer ? computer : u"", user ? user : u"",
                                       endpoint, &result),
               result);
}

// The last release deletes the object, so the pointer is dead afterwards. Create hands it out with
// a count of 1, so one Release matches one Create.
void MonitorConnection::Release() {
  if (--use_count_ > 0)
    return;
  if (binding_)
    RpcBindingFree(&binding_);
  if (xcv_)
    ClosePrinter(xcv_);
  delete this;
}

// ---- JobEngineLink ----

long JobEngineLink::Checked(DWORD status, const long& result) {
  // The mark stays until the next BindEngine resets it. `link_failure` likewise keeps the latest
  // failed status, as a later success does not clear it. An engine that answers 0 with RPC_S_OK
  // changes neither.
  if (status == ERROR_TIMEOUT)
    unanswered = true;
  if (status != RPC_S_OK)
    link_failure = status;
  return Guard(status, result);
}

// Does not touch `job`, so an open job has to be closed first. The result tells whether the local
// handle was freed, not what the engine answered.
bool JobEngineLink::Release() {
  if (!binding)
    return false;
  long count = 0;
  Checked(tslrpc::EngineRelease(binding, &count), count);
  bool freed = RpcBindingFree(&binding) == RPC_S_OK;
  binding = nullptr;
  // The next binding may reach another process, so the cached id must not survive this one.
  process_id = 0;
  return freed;
}

// Asks the engine once and keeps the answer. A failed call leaves 0, so the next use asks again.
DWORD JobEngineLink::ProcessId() {
  if (process_id == 0 && binding) {
    long pid = 0;
    process_id = static_cast<DWORD>(Checked(tslrpc::EngineGetProcessId(binding, &pid), pid));
  }
  return process_id;
}

bool JobEngineLink::Create(const JobSettings& settings) {
  if (!binding)
    return false;
  tslrpc::JobHandle handle = nullptr;
  // JobCreate delivers a handle and no number, so the constant 1 stands in as the result: 0 can
  // then only mean a failed call. The handle is still checked below, as a call may succeed and
  // bring back null.
  if (Checked(tslrpc::JobCreate(binding, &settings, sizeof(settings), &handle), 1) == 0)
    return false;
  job = handle;
  return job != nullptr;
}

bool JobEngineLink::Close() {
  if (!job)
    return true;
  // The stub frees the context and clears the handle whether or not the call went through.
  long result = 0;
  result = Checked(tslrpc::JobClose(&job, &result), result);
  job = nullptr;
  return result != 0;
}

// A null `section` is allowed and sends the page record without a handle.
bool JobEngineLink::StartPage(const PageRecord& record, HANDLE section) {
  if (!job)
    return false;
  HANDLE sent = nullptr;
  if (section) {
    // The engine may only read the band surface: the handle it gets allows mapping for
    // reading and nothing else.
    HANDLE engine = OpenProcess(PROCESS_DUP_HANDLE, FALSE, ProcessId());
    if (!engine) {
      // The second attempt must run under the process's own identity: the grant goes to the
      // service SID, which the impersonated client's token need not carry.
      HANDLE client = RevertToPrinterSelf();
      BYTE sid[68];
      DWORD size = sizeof(sid);
      long granted = 0;
      if (CreateWellKnownSid(WinServiceSid, nullptr, sid, &size))
        granted = Checked(tslrpc::EngineGrantProcessAccess(binding, sid, GetLengthSid(sid),
                                                           PROCESS_DUP_HANDLE, &granted),
                          granted);
      if (granted)
        engine = OpenProcess(PROCESS_DUP_HANDLE, FALSE, ProcessId());
      // The client's identity comes back before the failure return below, so no path leaves the
      // thread reverted.
      if (client)
        ImpersonatePrinterClient(client);
      if (!engine)
        return false;
    }
    // Handles travel as descriptors: the read-only duplicate is made here and passed on.
    BOOL duplicated = DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &sent,
                                      SECTION_MAP_READ, FALSE, 0);
    CloseHandle(engine);
    if (!duplicated)
      return false;
  }
  long result = 0;
  result = Checked(tslrpc::JobStartPage(job, &record, sizeof(record), sent, &result), result);
  // The duplicate belongs to this side and is closed whether or not the engine accepted the page;
  // otherwise each page would leak a handle.
  if (sent)
    CloseHandle(sent);
  return result != 0;
}

// Without an open job this returns 0 and leaves the last error as it was, as EndPage and
// ReportResult do too.
long JobEngineLink::AddStripe(int32_t bytes) {
  if (!job)
    return 0;
  long result = 0;
  return Checked(tslrpc::JobAddStripe(job, bytes, &result), result);
}

long JobEngineLink::EndPage() {
  if (!job)
    return 0;
  long result = 0;
  return Checked(tslrpc::JobEndPage(job, &result), result);
}

long JobEngineLink::ReportResult(DWORD code) {
  if (!job)
    return 0;
  long result = 0;
  return Checked(tslrpc::JobReportResult(job, &code, sizeof(code), &result), result);
}

// ---- the job road ----

bool BindEngine(JobEngineLink* link,
                const char16_t* endpoint,
                bool named_pipe,
                uint32_t expected_uid) {
  std::u16string address;
  std::u16string name = endpoint;
  RPC_BINDING_HANDLE binding =
      named_pipe
          ? ComposeBinding(u"ncacn_np", LocalComputerWithSlashes().c_str(), u"\\pipe\\" + name)
          : ComposeBinding(u"ncalrpc", nullptr, name);
  if (!binding)
    return false;
  // An engine that stops answering (a stopped or hung process) must not hold the job, and with
  // it a runner of the printer, for ever.
  const DWORD seconds = EngineAnswerSeconds();
  // The option takes milliseconds: the default 60 s gives 60000 here and 600000, ten minutes, for
  // the whole-call limit below.
  RpcBindingSetOption(binding, RPC_C_OPT_CALL_TIMEOUT, ULONG_PTR{seconds} * 1000);
  // Nor may one that answers its pings but never its call: a call of the job road (a page, the
  // document's end) is bounded as a whole, well beyond what the longest page takes.
  RpcBindingSetOption(binding, RPC_C_OPT_CALL_DEADLINE,
                      ULONG_PTR{seconds} * 1000 * kAnswerTimesPerCall);
  // Written before the checks, so a failed bind still leaves the seconds for the job's reason, and
  // a reused link loses its old marks.
  link->answer_seconds = seconds;
  link->unanswered = false;
  link->link_failure = RPC_S_OK;
  bool ok = RpcMgmtIsServerListening(binding) == RPC_S_OK;
  // Whoever serves the endpoint gets the job's pages: it must be the job user's own engine.
  rpc::ServerInfo server;
  if (ok && (rpc::InqServerInfo(binding, &server) != RPC_S_OK || server.uid != expected_uid)) {
    // A server under the wrong uid is reported like one that is not there, and it never gets the
    // EngineAddRef call.
    SetLastError(RPC_S_SERVER_UNAVAILABLE);
    ok = false;
  }
  long count = 0;
  // This count keeps the engine in use for the link; JobEngineLink::Release gives it back.
  if (ok)
    ok = Guard(tslrpc::EngineAddRef(binding, &count), count) > 0;
  if (!ok) {
    // Has to be asked before the binding is freed, since the answer hangs on it.
    if (rpc::ServerUnanswered(binding)) {
      link->unanswered = true;
      SetLastError(ERROR_TIMEOUT);
    }
    RpcBindingFree(&binding);
    return false;
  }
  // Overwrites what was there without freeing it, so the link must come in unbound.
  link->binding = binding;
  link->process_id = 0;
  return true;
}

namespace {

bool LocateJobEngine(JobEngineLink* link,
                     const char16_t* user,
                     DWORD session,
                     char16_t endpoint[56],
                     const std::function<bool()>& abandoned) {
  uint32_t uid = 0;
  // Resolved once from the account, independently of the monitor, so that BindEngine can test
  // whatever endpoint the monitor names.
  if (!UidOfAccount(user, &uid)) {
    SetLastError(ERROR_NONE_MAPPED);
    return false;
  }
  DWORD start = GetTickCount();
  for (;;) {
    MonitorConnection* monitor = MonitorConnection::Create(nullptr);
    if (!monitor)
      return false;
    // Each round asks the monitor afresh, so a changed endpoint is picked up. A monitor that finds
    // nothing ends the search without another try.
    long found = monitor->LocateEngine(user, session, endpoint);
    monitor->Release();
    if (!found)
      return false;
    // The text came from another process, so its end is set here before it is read as a string.
    endpoint[55] = 0;
    if (BindEngine(link, endpoint, true, uid))
      break;
    if (link->unanswered)
      return false;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is
    // 0x200, or 512 ms. The test follows the attempt, so even a bound of 0 allows one try.
    if (GetTickCount() - start >= EngineWaitBound() || (abandoned && abandoned()))
      return false;
    // A bound below a second shortens the pause as well, so a test with 50 ms does not sleep for
    // 1000.
    Sleep(std::min<DWORD>(1000, EngineWaitBound()));
  }
  // Fetches the id early for StartPage, which opens the engine's process by it. A failure here
  // does not fail the connection.
  link->ProcessId();
  return true;
}

}  // namespace

bool ConnectJobEngine(JobEngineLink* link,
                      const char16_t* user,
                      DWORD session,
                      const char16_t* client_computer,
                      const char16_t* client_user,
                      const std::function<bool()>& abandoned) {
  char16_t endpoint[56] = {};
  if (!link->binding && !LocateJobEngine(link, user, session, endpoint, abandoned))
    return false;
  // The endpoint is empty when the link was already bound, so the listeners hear only of a fresh
  // connection. Their result is ignored: the job goes on without them.
  if (endpoint[0]) {
    if (MonitorConnection* monitor = MonitorConnection::Create(nullptr)) {
      monitor->NotifyListeners(client_computer, client_user, endpoint);
      monitor->Release();
    }
  }
  return true;
}
