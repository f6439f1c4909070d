// A stand-in for tslcore in tests. With the ready-event name and the endpoint it serves
// EngineControl and JobStream on ncalrpc and ncacn_np, sets the event and logs every call with
// its arguments to $TSL_FAKE_ENGINE_LOG. With --listen SERVER it is a listener engine: it starts
// the server's port monitor (XcvData "6"), keeps one ListenForEngine call open, logs and answers
// every ConnectToEngine with 1, and calls again a second after a call ends. It ends by itself
// after $TSL_FAKE_ENGINE_LIFETIME_MS (default 30000), so that no test leaves it behind.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/shared/rpc/EngineRpc.h"
#include "driver/shared/rpc/Interfaces.h"
#include "driver/shared/rpc/MonitorRpc.h"
#include "platform/kernel/Sync.h"
#include "platform/rpc/Runtime.h"
#include "platform/security/Security.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"

namespace {

std::mutex g_log_lock;
std::atomic<long> g_use_count{0};

std::string N(const std::u16string& text) {
  return win::Utf16ToUtf8(text);
}

// $TSL_FAKE_ENGINE_LOG, else "fake-engine.log" in the machine root: an engine that the port
// monitor starts gets the user's environment, which carries only the root.
std::string LogPath() {
  if (const char* path = std::getenv("TSL_FAKE_ENGINE_LOG"))
    return path;
  if (const char* root = std::getenv("TSL_ROOT"))
    return std::string(root) + "/fake-engine.log";
  return {};
}

void Log(const std::string& line) {
  std::string path = LogPath();
  if (path.empty())
    return;
  std::lock_guard<std::mutex> guard(g_log_lock);
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%d %s\n", static_cast<int>(getpid()), line.c_str());
    std::fclose(f);
  }
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

uint32_t CallerUid() {
  const rpc::CallerIdentity* id = rpc::CurrentCallIdentity();
  return id ? id->uid : 0xFFFFFFFF;
}

std::string Caller() {
  return " caller=" + std::to_string(CallerUid());
}

long AddRef() {
  long count = ++g_use_count;
  Log("EngineAddRef " + std::to_string(count) + Caller());
  return count;
}
long Release() {
  long count = --g_use_count;
  Log("EngineRelease " + std::to_string(count) + Caller());
  return count;
}
long ProcessId() {
  Log("EngineGetProcessId" + Caller());
  return static_cast<long>(getpid());
}
long Grant(const std::vector<uint8_t>& sid, uint32_t length, uint32_t access) {
  // Only the spooler (the driver's job side) may widen the engine's process access.
  uint32_t spooler = 0;
  bool allowed = spooler::SpoolerUid(&spooler) && CallerUid() == spooler;
  Log("EngineGrantProcessAccess " + Hex(sid) + " " + std::to_string(length) + " " +
      std::to_string(access) + Caller() + (allowed ? " granted" : " refused"));
  return allowed ? 1 : 0;
}
long CopyText(const char16_t* text, char16_t* buffer, uint32_t length) {
  if (!length)
    return 0;
  size_t n = std::min<size_t>(std::char_traits<char16_t>::length(text), length - 1);
  std::memcpy(buffer, text, n * sizeof(char16_t));
  buffer[n] = u'\0';
  return 1;
}
long Description(char16_t* buffer, uint32_t length) {
  Log("EngineGetDescription " + std::to_string(length) + Caller());
  return CopyText(u"Fake engine", buffer, length);
}
long About(uint16_t kind, char16_t* buffer, uint32_t length) {
  Log("EngineGetAboutText " + std::to_string(kind) + " " + std::to_string(length) + Caller());
  if (kind != 0 && kind != 1 && kind != 2 && kind != 5)
    return 0;
  return CopyText(u"About", buffer, length);
}
void WebPage(uint16_t kind) {
  Log("EngineOpenWebPage " + std::to_string(kind) + Caller());
}
long AddConnection(const std::u16string& printer) {
  Log("EngineAddPrinterConnection " + N(printer) + Caller());
  return 1;
}
long SetupProfiles(const std::u16string& printer) {
  Log("EngineSetupUserProfiles " + N(printer) + Caller());
  return 1;
}

struct Job {
  int id;
};
std::atomic<int> g_next_job{1};

void* JobCreate(const std::vector<uint8_t>& settings, uint32_t length) {
  auto* job = new Job{g_next_job++};
  Log("JobCreate " + std::to_string(job->id) + " " + std::to_string(length) + " " +
      Hex(std::vector<uint8_t>(settings.begin(),
                               settings.begin() + std::min<size_t>(16, settings.size()))) +
      Caller());
  return job;
}
long JobClose(void* object) {
  auto* job = static_cast<Job*>(object);
  Log("JobClose " + std::to_string(job->id) + Caller());
  delete job;
  return 1;
}
void JobRundown(void* object) {
  auto* job = static_cast<Job*>(object);
  Log("JobRundown " + std::to_string(job->id));
  delete job;
}
long JobStartPage(void* object,
                  const std::vector<uint8_t>& record,
                  uint32_t length,
                  HANDLE section) {
  Log("JobStartPage " + std::to_string(static_cast<Job*>(object)->id) + " " +
      std::to_string(length) + " " + Hex(record) + (section ? " section" : " nosection"));
  if (section)
    CloseHandle(section);
  return 1;
}
long JobEndPage(void* object) {
  Log("JobEndPage " + std::to_string(static_cast<Job*>(object)->id));
  return 1;
}
long JobAddStripe(void* object, int32_t bytes) {
  Log("JobAddStripe " + std::to_string(static_cast<Job*>(object)->id) + " " +
      std::to_string(bytes));
  return 1;
}
long JobReportResult(void* object, const std::vector<uint8_t>& bytes, uint32_t length) {
  Log("JobReportResult " + std::to_string(static_cast<Job*>(object)->id) + " " +
      std::to_string(length) + " " + Hex(bytes));
  return 1;
}

const tslrpc::EngineHandlers kHandlers = {
    AddRef,        Release,         ProcessId, Grant,    Description, About,        WebPage,
    AddConnection, SetupProfiles,   JobCreate, JobClose, JobRundown,  JobStartPage, JobEndPage,
    JobAddStripe,  JobReportResult, nullptr,   nullptr,  nullptr,
};

int Serve(const std::u16string& event_name, const std::u16string& endpoint) {
  tslrpc::SetEngineHandlers(&kHandlers);
  std::u16string lrpc = u"ncalrpc", np = u"ncacn_np", local = endpoint,
                 pipe = u"\\pipe\\" + endpoint;
  if (RpcServerUseProtseqEpW(lrpc.data(), kRpcMaxCallsPerEndpoint, local.data(),
                             rpc::kWorldAccess) != RPC_S_OK ||
      RpcServerUseProtseqEpW(np.data(), kRpcMaxCallsPerEndpoint, pipe.data(), rpc::kWorldAccess) !=
          RPC_S_OK ||
      RpcServerRegisterIf(&tslrpc::kEngineControlServer, nullptr, nullptr) != RPC_S_OK ||
      RpcServerRegisterIf(&tslrpc::kJobStreamServer, nullptr, nullptr) != RPC_S_OK ||
      RpcServerListen(1, kRpcMaxCallsPerEndpoint, TRUE) != RPC_S_OK) {
    Log("serve failed");
    return 3;
  }
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE | 0x00100000, FALSE, event_name.c_str());
  Log("ready " + N(event_name) + " " + N(endpoint) + " event=" + (event ? "1" : "0"));
  if (event)
    SetEvent(event);
  return 0;
}

long OnConnect(uint64_t cookie, const char16_t* endpoint) {
  Log("ConnectToEngine " + std::to_string(cookie) + " " +
      (endpoint ? N(endpoint) : std::string("(null)")));
  return 1;
}

// Keeps one ListenForEngine call open on the server's port monitor, calling again one second
// after a call ends.
void Listen(const std::string& server,
            const std::string& claim_computer,
            const std::string& claim_user) {
  bool local = server == "." || server.empty();
  std::u16string xcv_name =
      local ? u",XcvPort TSL" : u"\\\\" + win::Utf8ToUtf16(server) + u"\\,XcvPort TSL";
  win::Identity me = win::CurrentIdentity();
  std::u16string computer = claim_computer.empty() ? u"\\\\" + rpc::LocalComputerName()
                                                   : win::Utf8ToUtf16(claim_computer);
  std::u16string user =
      claim_user.empty() ? win::Utf8ToUtf16(me.account) : win::Utf8ToUtf16(claim_user);
  for (int round = 0;; ++round) {
    HANDLE xcv = nullptr;
    PRINTER_DEFAULTSW defaults{nullptr, nullptr, 0};
    if (OpenPrinterW(xcv_name.c_str(), &xcv, &defaults)) {
      DWORD needed = 0, status = 0;
      XcvDataW(xcv, u"6", nullptr, 0, nullptr, 0, &needed, &status);
      ClosePrinter(xcv);
    }
    std::u16string binding_text =
        local ? u"ncalrpc:[tslport]"
              : u"ncacn_np:" + win::Utf8ToUtf16(server) + u"[\\pipe\\tslport]";
    RPC_BINDING_HANDLE binding = nullptr;
    if (RpcBindingFromStringBindingW(binding_text.data(), &binding) == RPC_S_OK) {
      Log("ListenForEngine " + std::to_string(round) + " " + N(computer) + " " + N(user));
      long result = 0;
      DWORD st = tslrpc::ListenForEngine(binding, static_cast<uint64_t>(round + 1),
                                         computer.c_str(), user.c_str(), OnConnect, &result);
      Log("ListenForEngine ended " + std::to_string(st) + " " + std::to_string(result));
      RpcBindingFree(&binding);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string listen_server, claim_computer, claim_user;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--listen" && i + 1 < args.size())
      listen_server = args[++i];
    else if (args[i] == "--claim-computer" && i + 1 < args.size())
      claim_computer = args[++i];
    else if (args[i] == "--claim-user" && i + 1 < args.size())
      claim_user = args[++i];
    else
      positional.push_back(args[i]);
  }
  const char* desktop = std::getenv("TSL_DESKTOP");
  Log("start uid=" + std::to_string(getuid()) + " desktop=" + (desktop ? desktop : "") +
      " args=" + std::to_string(positional.size()));
  if (positional.size() == 2) {
    if (int st = Serve(win::Utf8ToUtf16(positional[0]), win::Utf8ToUtf16(positional[1])))
      return st;
  }
  if (!listen_server.empty())
    std::thread(Listen, listen_server, claim_computer, claim_user).detach();
  const char* lifetime = std::getenv("TSL_FAKE_ENGINE_LIFETIME_MS");
  int ms = lifetime ? std::atoi(lifetime) : 30000;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 30000));
  Log("exit");
  _exit(0);
}
