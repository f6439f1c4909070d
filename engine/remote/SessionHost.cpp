#include "engine/remote/SessionHost.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "engine/remote/Peer.h"
#include "engine/server/EngineServer.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/rpc/Runtime.h"
#include "platform/win/Handle.h"
#include "platform/win/WideText.h"

namespace engine {

// One SessionRun call: the thread that runs it, its cookie (0 once it is dead) and the slot
// of the one callback posted to it at a time.
class RemoteSessionProxy {
 public:
  std::atomic<long> references{0};
  std::atomic<uint32_t> cookie{0};
  std::u16string computer;
  HANDLE thread = nullptr;
  HANDLE end_event = nullptr;
  HANDLE done_event = nullptr;
  // Held by a post from storing its call until the call has run: posts never overlap.
  std::mutex post_lock;
  // Held around the test of the cookie and the queueing of the runner, and by SessionRun when
  // it marks the session dead: so a runner is either queued before the session drains its
  // queue, or never.
  std::mutex state_lock;
  const tslrpc::SessionCall* call = nullptr;
  long result = 0;
};

namespace {

// The current session of each client computer, by the computer's upper-case name.
std::mutex g_host_lock;
std::map<std::u16string, RemoteSessionProxy*> g_current;

std::u16string ComputerKey(const char16_t* computer) {
  std::u16string key;
  if (!computer)
    return key;
  while (*computer == u'\\')
    ++computer;
  for (; *computer; ++computer)
    key.push_back(win::ToUpperUnit(*computer));
  return key;
}

void SessionRunner(ULONG_PTR data) {
  auto* session = reinterpret_cast<RemoteSessionProxy*>(data);
  session->result = 0;
  const uint32_t cookie = session->cookie;
  // A runner that comes after the session ended only releases its poster.
  if (cookie != 0 && session->call) {
    tslrpc::SessionCall call = *session->call;
    call.cookie = cookie;
    long result = 0;
    if (tslrpc::IssueSessionCallback(call, &result) == RPC_S_OK) {
      session->result = result;
    } else {
      // The client has gone: the session is dead and SessionRun ends after this call.
      session->cookie = 0;
      SetEvent(session->end_event);
    }
  }
  SetEvent(session->done_event);
}

long ServeRun(uint32_t cookie) {
  return SessionRun(cookie);
}
long ServeEnd(uint32_t cookie) {
  return SessionEnd(cookie);
}
const tslrpc::SessionHandlers kHandlers = {ServeRun, ServeEnd};

}  // namespace

long SessionRun(uint32_t cookie) {
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  // Only the engine's own user may receive the progress, names and boxes of its jobs.
  if (!caller || !CallerIsEngineUser() || cookie == 0)
    return 0;
  auto* session = new RemoteSessionProxy;
  session->cookie = cookie;
  session->computer = ComputerKey(caller->computer.c_str());
  session->thread = OpenThread(THREAD_ALL_ACCESS, FALSE, GetCurrentThreadId());
  session->end_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  session->done_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  {
    std::lock_guard lock(g_host_lock);
    ++session->references;
    g_current[session->computer] = session;
  }
  EngineServer::Instance().AddRef();

  tslrpc::SessionCall started;
  started.op = tslrpc::kSessionStarted;
  started.cookie = cookie;
  long ignored = 0;
  if (tslrpc::IssueSessionCallback(started, &ignored) != RPC_S_OK)
    SetEvent(session->end_event);
  // Posted callbacks run here, inside the open call, as the runtime requires of callbacks.
  while (WaitForSingleObjectEx(session->end_event, INFINITE, TRUE) == WAIT_IO_COMPLETION) {
  }
  EngineServer::Instance().Release();

  {
    std::lock_guard lock(session->state_lock);
    session->cookie = 0;
  }
  // A runner queued just before the session died still runs here and releases its poster.
  while (SleepEx(0, TRUE) == WAIT_IO_COMPLETION) {
  }
  {
    std::lock_guard lock(g_host_lock);
    auto it = g_current.find(session->computer);
    if (it != g_current.end() && it->second == session)
      g_current.erase(it);
  }
  ReleaseSession(session);
  return 1;
}

long SessionEnd(uint32_t cookie) {
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  if (!caller || !CallerIsEngineUser() || cookie == 0)
    return 0;
  std::lock_guard lock(g_host_lock);
  auto it = g_current.find(ComputerKey(caller->computer.c_str()));
  if (it == g_current.end() || it->second->cookie != cookie)
    return 0;
  SetEvent(it->second->end_event);
  return 1;
}

RemoteSessionProxy* AcquireSession(const char16_t* computer) {
  std::lock_guard lock(g_host_lock);
  auto it = g_current.find(ComputerKey(computer));
  if (it == g_current.end())
    return nullptr;
  ++it->second->references;
  return it->second;
}

void ReleaseSession(RemoteSessionProxy* session) {
  if (!session || --session->references != 0)
    return;
  CloseHandle(session->thread);
  SetEvent(session->end_event);
  CloseHandle(session->end_event);
  CloseHandle(session->done_event);
  delete session;
}

long PostToSession(RemoteSessionProxy* session, const tslrpc::SessionCall& call) {
  if (!session)
    return 0;
  std::lock_guard post(session->post_lock);
  {
    std::lock_guard state(session->state_lock);
    if (session->cookie == 0)
      return 0;
    session->call = &call;
    session->result = 0;
    ResetEvent(session->done_event);
    if (!QueueUserAPC(SessionRunner, session->thread, reinterpret_cast<ULONG_PTR>(session)))
      return 0;
  }
  WaitForSingleObject(session->done_event, INFINITE);
  session->call = nullptr;
  return session->result;
}

void EndSession(RemoteSessionProxy* session) {
  if (session && session->cookie != 0)
    SetEvent(session->end_event);
}

void InstallRemoteSession() {
  tslrpc::SetSessionHandlers(&kHandlers);
}

}  // namespace engine
