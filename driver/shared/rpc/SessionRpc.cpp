/*
 * Carries a session's calls and its callbacks over RPC, for both ends. On the client, SessionRun
 * keeps its handler in a thread-local while the call is open; CCallback decodes each callback
 * arriving on that thread, passes it to the handler and replies the result. On the server, the
 * routine table leads the two procedures to the handlers in g_handlers, and IssueSessionCallback
 * encodes a SessionCall for the client. PutArguments and GetArguments are the two halves of one
 * wire layout, so a change to either must be made in both.
 */
#include "driver/shared/rpc/SessionRpc.h"

#include <array>
#include <atomic>
#include <utility>

#include "driver/shared/rpc/CallbackResult.h"
#include "platform/rpc/Procedure.h"
#include "platform/rpc/Runtime.h"

namespace tslrpc {

namespace {

using rpc::Reader;
using rpc::Writer;

// Holds just the pointer, so the table behind it must stay alive for as long as calls can reach
// it.
std::atomic<const SessionHandlers*> g_handlers{nullptr};
// Per thread, so that sessions running on different threads each reach their own handler.
thread_local SessionCallbackHandler t_handler = nullptr;

// Texts of a callback are printer names, captions, job and file names and message texts:
// nothing legitimate comes near this bound, which keeps a hostile server's frames small.
constexpr size_t kMaxTextChars = 8192;

// A failed call's status wins; the reader's own verdict counts only once the call has succeeded.
DWORD Finish(DWORD status, const Reader& r) {
  return status != RPC_S_OK ? status : r.Finish();
}

void PutText(Writer& w, const std::u16string& text, bool present) {
  if (present)
    w.String(std::u16string_view(text));
  else
    w.NullString();
}

// The bound is checked after the string was read: 8192 characters pass, 8193 end in r.Fail().
bool GetText(Reader& r, std::u16string* text, bool* present) {
  return r.String(text, present) && (text->size() <= kMaxTextChars || r.Fail());
}

// The arguments after the cookie, by callback: the same on both ends.
void PutArguments(Writer& w, const SessionCall& call) {
  w.U32(call.cookie);
  switch (call.op) {
    case kSessionNotifyError:
      PutText(w, call.printer, call.has_printer);
      w.I32(call.a);
      PutText(w, call.text, call.has_text);
      break;
    case kSessionNotifyJob:
      PutText(w, call.printer, call.has_printer);
      // The flag goes ahead of the job's fields, so that the reader knows whether they follow.
      w.Pointer(call.has_job);
      if (call.has_job) {
        w.I32(call.job.job_id);
        w.String(std::u16string_view(call.job.job_name));
        w.String(std::u16string_view(call.job.output_name));
      }
      break;
    case kSessionProgressText:
      w.I32(call.a);
      PutText(w, call.text, call.has_text);
      break;
    case kSessionProgressPage:
      w.I32(call.a);
      w.I32(call.b);
      break;
    case kSessionProgressShow:
      w.I32(call.a);
      break;
    case kSessionProgressState:
      PutText(w, call.printer, call.has_printer);
      w.I32(call.a);
      break;
    case kSessionMessageBox:
      PutText(w, call.caption, call.has_caption);
      PutText(w, call.text, call.has_text);
      w.I32(call.a);
      break;
    // Callbacks without arguments, such as kSessionStarted, send the cookie alone.
    default:
      break;
  }
}

bool GetArguments(Reader& r, SessionCall* call) {
  // The results of most reads are not looked at here: r.ok() at the end answers for them, and
  // CCallback takes its verdict from in.Finish().
  r.U32(&call->cookie);
  switch (call->op) {
    case kSessionNotifyError:
      GetText(r, &call->printer, &call->has_printer);
      r.I32(&call->a);
      GetText(r, &call->text, &call->has_text);
      break;
    case kSessionNotifyJob:
      GetText(r, &call->printer, &call->has_printer);
      if (r.Pointer(&call->has_job) && call->has_job) {
        r.I32(&call->job.job_id);
        // SessionJobRecord has no `has_` flags, so a null name could not be told from an empty
        // one; it fails the decoding instead.
        bool present = false;
        if (GetText(r, &call->job.job_name, &present) && !present)
          r.Fail();
        if (GetText(r, &call->job.output_name, &present) && !present)
          r.Fail();
      }
      break;
    case kSessionProgressText:
      r.I32(&call->a);
      GetText(r, &call->text, &call->has_text);
      break;
    case kSessionProgressPage:
      r.I32(&call->a);
      r.I32(&call->b);
      break;
    case kSessionProgressShow:
      r.I32(&call->a);
      break;
    case kSessionProgressState:
      GetText(r, &call->printer, &call->has_printer);
      r.I32(&call->a);
      break;
    case kSessionMessageBox:
      GetText(r, &call->caption, &call->has_caption);
      GetText(r, &call->text, &call->has_text);
      r.I32(&call->a);
      break;
    default:
      break;
  }
  return r.ok();
}

// ---- client callback routines: one per callback number ----

template <uint32_t Op>
DWORD CCallback(Reader& in, Writer& out) {
  SessionCall call;
  // The number comes from the routine that was called and must be set before GetArguments, which
  // picks the layout by it.
  call.op = Op;
  GetArguments(in, &call);
  // Checked before the handler runs, so that it is not given a half-decoded call.
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  if (!t_handler)
    return RPC_S_CALL_FAILED;
  out.I32(t_handler(call));
  return RPC_S_OK;
}

// Expands to CCallback<0> up to CCallback<14>, which makes a routine's index in the table its
// callback number.
template <size_t... Ops>
constexpr auto MakeCallbacks(std::index_sequence<Ops...>) {
  return std::array<rpc::Routine, sizeof...(Ops)>{CCallback<Ops>...};
}
constexpr auto kCallbacks = MakeCallbacks(std::make_index_sequence<kSessionCallbackCount>());

const RPC_CLIENT_INTERFACE kSessionClient = {kRemoteSessionId, 0, 0, kCallbacks.data(),
                                             kSessionCallbackCount};

// ---- server ----

// RemoteSession, described once: procedure name, number, handler, request shapes.
#define TSL_SESSION_PROCEDURES(X)         \
  X(Run, kSessionRun, run, rpc::arg::U32) \
  X(End, kSessionEnd, end, rpc::arg::U32)

// Declares RunProc and EndProc; __VA_OPT__ leaves the comma out for a procedure without arguments.
#define TSL_PROCEDURE(Name, opnum, member, ...) \
  using Name##Proc = rpc::Procedure<opnum __VA_OPT__(, ) __VA_ARGS__>;
TSL_SESSION_PROCEDURES(TSL_PROCEDURE)
#undef TSL_PROCEDURE

const SessionHandlers* Admitted(DWORD* refused) {
  *refused = RPC_S_UNKNOWN_IF;
  // With no handlers set, the null goes back together with the status stored above.
  return g_handlers.load();
}

// Both procedures hand the cookie to their handler and reply its result.
template <auto Member>
DWORD SCookie(Writer& out, const SessionHandlers& h, uint32_t cookie) {
  out.I32(static_cast<int32_t>((h.*Member)(cookie)));
  return RPC_S_OK;
}

#define TSL_ROUTINE(Name, opnum, member, ...) \
  {opnum,                                     \
   rpc::Serve<Name##Proc, Admitted, &SessionHandlers::member, SCookie<&SessionHandlers::member>>},
constexpr rpc::RoutineEntry kSessionEntries[] = {TSL_SESSION_PROCEDURES(TSL_ROUTINE)};
#undef TSL_ROUTINE
// The 2 here and in kRemoteSessionServer is the number of rows in TSL_SESSION_PROCEDURES and has
// to grow with it.
constexpr auto kSessionRoutines = rpc::RoutineTable<2>(kSessionEntries);

// Both calls send the cookie and read a 32-bit result.
template <class Proc>
DWORD CallCookie(RPC_BINDING_HANDLE binding, uint32_t cookie, long* result) {
  *result = 0;
  rpc::Reply reply;
  DWORD st = rpc::Invoke<Proc>(binding, &kSessionClient, &reply, cookie);
  Reader r = reply.MakeReader();
  int32_t value = 0;
  // *result keeps its 0 unless the call succeeded and the value was read, so a caller must look at
  // the status before trusting a 0.
  if (st == RPC_S_OK && r.I32(&value))
    *result = value;
  return Finish(st, r);
}

}  // namespace

const RPC_SERVER_INTERFACE kRemoteSessionServer = {kRemoteSessionId,        0, 0,
                                                   kSessionRoutines.data(), 2, nullptr};

void SetSessionHandlers(const SessionHandlers* handlers) {
  g_handlers = handlers;
}

DWORD SessionRun(RPC_BINDING_HANDLE binding,
                 uint32_t cookie,
                 SessionCallbackHandler handler,
                 long* result) {
  // Put back afterwards rather than cleared: a SessionRun started from inside a handler on this
  // thread then leaves the outer session its own handler.
  SessionCallbackHandler previous = t_handler;
  t_handler = handler;
  DWORD st = CallCookie<RunProc>(binding, cookie, result);
  t_handler = previous;
  return st;
}

DWORD SessionEnd(RPC_BINDING_HANDLE binding, uint32_t cookie, long* result) {
  return CallCookie<EndProc>(binding, cookie, result);
}

DWORD IssueSessionCallback(const SessionCall& call, long* result) {
  *result = 0;
  // Numbers from 15 up have no routine in the client's table, so they are refused before anything
  // is sent.
  if (call.op >= kSessionCallbackCount)
    return RPC_S_INVALID_ARG;
  Writer w;
  PutArguments(w, call);
  return CallbackForResult(call.op, w, result);
}

}  // namespace tslrpc
