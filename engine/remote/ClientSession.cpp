// The workstation side of a remote session: the session thread inside SessionRun and the
// callbacks through which the server's job drives this screen's progress window and boxes.
#include "driver/shared/rpc/SessionRpc.h"
#include "engine/progress/Sinks.h"
#include "engine/remote/PrinterConnection.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/win/Handle.h"

namespace engine {

namespace {

constexpr DWORD kStartWaitMs = 5000;

// The cookie of the session this thread runs: callbacks for any other id are refused.
thread_local uint32_t t_session_cookie = 0;

// Keeps an absent string apart from an empty one. The pointer borrows from the call, so it is good
// only while that call is being handled.
const char16_t* TextOrNull(const std::u16string& text, bool present) {
  return present ? text.c_str() : nullptr;
}

// Works only on the thread that is inside SessionRun, where t_session_cookie is set. The returned
// number is the reply: 0 except for a cancelled job, a message box answer or the result of
// SessionClose.
long HandleCallback(const tslrpc::SessionCall& call) {
  PrinterConnection* connection =
      call.cookie == t_session_cookie ? LookupConnection(call.cookie) : nullptr;
  if (!connection)
    return 0;
  JobProgress* progress = connection->progress;
  JobNotifier* notifier = connection->notifier;
  switch (call.op) {
    case tslrpc::kSessionStarted:
      // Releases StartClientSession, which waits for this event.
      SetEvent(connection->started_event);
      return 0;
    case tslrpc::kSessionNotifyError:
      if (notifier)
        notifier->NotifyError(TextOrNull(call.printer, call.has_printer),
                              static_cast<DWORD>(call.a), TextOrNull(call.text, call.has_text));
      return 0;
    case tslrpc::kSessionNotifyJob:
      if (notifier && call.has_job) {
        PrinterJobRecord job;
        // The job's pointers reach into the call's strings, so a notifier cannot rely on them
        // after the call has been handled.
        job.job_id = static_cast<DWORD>(call.job.job_id);
        job.job_name = call.job.job_name.c_str();
        job.output_file = call.job.output_name.c_str();
        notifier->NotifyJob(TextOrNull(call.printer, call.has_printer), job);
      }
      return 0;
    case tslrpc::kSessionCreateProgress:
      // One progress window per session: a second announcement replaces the first.
      if (progress)
        DestroyJobProgress(progress);
      connection->progress = CreateJobProgress(nullptr);
      return 0;
    case tslrpc::kSessionReleaseProgress:
      return SessionClose(connection);
    case tslrpc::kSessionProgressText:
      if (progress)
        progress->SetText(0, static_cast<DWORD>(call.a), TextOrNull(call.text, call.has_text));
      return 0;
    case tslrpc::kSessionProgressPage:
      if (progress)
        progress->SetPage(call.a, call.b);
      return 0;
    case tslrpc::kSessionIsCancelled:
      return progress && progress->IsCancelled() ? 1 : 0;
    case tslrpc::kSessionProgressShow:
      if (progress)
        progress->Show(static_cast<DWORD>(call.a));
      return 0;
    case tslrpc::kSessionProgressState:
      // Checked before the cast, so a number outside 0 to ST_PAUSED is dropped and never becomes a
      // StateID.
      if (progress && call.a >= 0 && call.a <= static_cast<int32_t>(ST_PAUSED))
        progress->SetState(TextOrNull(call.printer, call.has_printer),
                           static_cast<StateID>(call.a));
      return 0;
    case tslrpc::kSessionMessageBox:
      return progress ? progress->MessageBox(TextOrNull(call.caption, call.has_caption),
                                             TextOrNull(call.text, call.has_text),
                                             static_cast<UINT>(call.a))
                      : 0;
    default:  // the spare notifier operations do nothing
      return 0;
  }
}

// Stays in SessionRun while callbacks arrive, then releases what the connection still holds:
// window, notifier and binding. session_running goes false last, under the same lock, so whoever
// sees this change while holding the mutex finds the cleanup done.
DWORD ClientSessionThread(LPVOID parameter) {
  auto* connection = static_cast<PrinterConnection*>(parameter);
  t_session_cookie = connection->cookie;
  long result = 0;
  tslrpc::SessionRun(connection->binding, connection->cookie, HandleCallback, &result);
  t_session_cookie = 0;
  std::lock_guard lock(connection->mutex);
  if (connection->progress) {
    DestroyJobProgress(connection->progress);
    connection->progress = nullptr;
  }
  delete connection->notifier;
  connection->notifier = nullptr;
  // The binding outlives SessionClose's nested SessionEnd: it is freed once the call is over.
  if (connection->binding)
    RpcBindingFree(&connection->binding);
  connection->session_running = false;
  return 0;
}

}  // namespace

// Returns true if the started callback arrives within 5 seconds. A timeout does not stop the
// thread, which goes on using the connection, so the connection must outlive it. The event is
// reset before the thread exists, so a signal left from an earlier session cannot end the wait.
bool StartClientSession(PrinterConnection* connection) {
  ResetEvent(connection->started_event);
  connection->session_running = true;
  HANDLE thread = CreateThread(nullptr, 0, ClientSessionThread, connection, 0, nullptr);
  if (!thread) {
    // No thread will run to do the cleanup, so its share is done here.
    std::lock_guard lock(connection->mutex);
    delete connection->notifier;
    connection->notifier = nullptr;
    RpcBindingFree(&connection->binding);
    connection->session_running = false;
    return false;
  }
  CloseHandle(thread);
  return WaitForSingleObject(connection->started_event, kStartWaitMs) == WAIT_OBJECT_0;
}

// Closes the window and clears the pointer, so that the thread's own cleanup does not destroy it a
// second time. The server's answer to SessionEnd is returned, or 0 if there is no binding or the
// call fails.
long SessionClose(PrinterConnection* connection) {
  if (connection->progress) {
    DestroyJobProgress(connection->progress);
    connection->progress = nullptr;
  }
  long result = 0;
  if (connection->binding &&
      tslrpc::SessionEnd(connection->binding, connection->cookie, &result) != RPC_S_OK)
    result = 0;
  return result;
}

}  // namespace engine
