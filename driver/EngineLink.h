// The driver's link to the port monitor and the engine: MonitorConnection (one call to tslport),
// JobEngineLink (the job user's engine, for the JobStream calls of one job) and the job road
// that locates and binds it. Every call wrapper turns an RPC failure into the thread's last
// error and a 0 result.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "driver/shared/Records.h"
#include "driver/shared/rpc/EngineRpc.h"
#include "platform/rpc/Rpc.h"

// The port monitor's data channel and RPC binding on one computer; lives for one call.
class MonitorConnection {
 public:
  // Binds to the port monitor of `server` ("\\" and the name), or of this computer when null.
  static MonitorConnection* Create(const char16_t* server);
  // Asks for the engine endpoint of `user` (null: the caller) in `session`; `endpoint` holds
  // at least 53 characters. Non-zero when it was filled.
  long LocateEngine(const char16_t* user, DWORD session, char16_t* endpoint);
  long NotifyListeners(const char16_t* computer, const char16_t* user, const char16_t* endpoint);
  void Release();
  bool bound() const { return binding_ != nullptr; }

 private:
  MonitorConnection() = default;
  ~MonitorConnection() = default;
  void Bind(const char16_t* server);

  HANDLE xcv_ = nullptr;
  char16_t server_[18] = {};
  RPC_BINDING_HANDLE binding_ = nullptr;
  int32_t use_count_ = 0;
};

// The engine link of one rendering device: the engine binding, the engine's process id and
// the open job.
struct JobEngineLink {
  RPC_BINDING_HANDLE binding = nullptr;
  DWORD process_id = 0;
  tslrpc::JobHandle job = nullptr;
  // The seconds the engine may leave a call unanswered, and whether it has: then every later
  // call fails at once, and the job fails with that reason.
  DWORD answer_seconds = 0;
  bool unanswered = false;
  // The status of the last call that did not reach the engine or came back without an answer
  // (RPC_S_OK: none did): such a call failed on the link, not by the engine's word.
  DWORD link_failure = RPC_S_OK;

  bool Release();
  DWORD ProcessId();
  bool Create(const JobSettings& settings);
  bool Close();
  bool StartPage(const PageRecord& record, HANDLE section);
  long AddStripe(int32_t bytes);
  long EndPage();
  long ReportResult(DWORD code);

 private:
  long Checked(DWORD status, const long& result);
};

// Binds `link` to the engine `endpoint` of this computer: by named pipe for the spooler side,
// by ncalrpc otherwise. The server must listen, run as `expected_uid` (its peer credentials)
// and take a use count (EngineAddRef above 0). Every call on the binding has the deadline of
// EngineAnswerSeconds. On failure the link stays unbound; an engine that did not answer in
// time leaves the link marked unanswered and ERROR_TIMEOUT as the last error.
bool BindEngine(JobEngineLink* link,
                const char16_t* endpoint,
                bool named_pipe,
                uint32_t expected_uid);

// The job road at StartDoc: locates the engine of `user` (an account, "DOMAIN\user") in
// `session` through the port monitor, binds it and tells the listeners of `client_user` at
// `client_computer` about it. An engine that does not take the binding is asked again every
// second until the wait bound passes or `abandoned` (may be empty) says the job is gone; one
// that did not answer at all within its deadline is not asked again.
bool ConnectJobEngine(JobEngineLink* link,
                      const char16_t* user,
                      DWORD session,
                      const char16_t* client_computer,
                      const char16_t* client_user,
                      const std::function<bool()>& abandoned);

// The uid of an account name ("DOMAIN\user" or a bare user name) on this machine.
bool UidOfAccount(const char16_t* account, uint32_t* uid);

// How long an engine may leave a call of the driver without any sign of life (answering pings
// while a long page is written counts as one) before its job fails: the machine's
// "EngineTimeout" (REG_DWORD, seconds, 1 to 3600) under the product key, else 60.
DWORD EngineAnswerSeconds();

// The reason a job fails with when its engine, running as `account`, did not answer.
std::u16string EngineUnansweredReason(const char16_t* account, DWORD seconds);
// The reason a job fails with when the engine of `account` could not be started or reached
// (`code` says why; 0: it did not come up in time).
std::u16string EngineNotStartedReason(const char16_t* account, DWORD code);
// The reason a job fails with when the engine of `account` went away during page `page` (1 for
// the first; 0: before the first page).
std::u16string EngineEndedReason(const char16_t* account, DWORD page);

// How long the driver waits for an engine that does not answer (60 s). Tests shorten it.
DWORD EngineWaitBound();
void SetEngineWaitBoundForTesting(DWORD milliseconds);
