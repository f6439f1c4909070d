/*
 * Carries the engine's two RPC interfaces over the wire, with client and server built from one
 * description of each procedure. On the client, a wrapper encodes its arguments through the
 * matching Proc type, invokes the call and decodes the reply. On the server, rpc::Serve is given
 * Admitted, a member of EngineHandlers and an S body; the body checks sizes, runs the handler and
 * writes the reply. Both directions of a job go through an RPC context: JobCreate opens it, later
 * job calls look it up, and JobClose or Rundown ends it. Calls fail until SetEngineHandlers has
 * stored a table in g_handlers.
 */
#include "driver/shared/rpc/EngineRpc.h"

#include <algorithm>
#include <atomic>

#include "driver/shared/rpc/Interfaces.h"
#include "platform/rpc/Procedure.h"

namespace tslrpc {

namespace {

using rpc::Reader;
using rpc::Writer;
using rpc::arg::I32;
using rpc::arg::OptionalHandle;
using rpc::arg::OutMax;
using rpc::arg::RefString;
using rpc::arg::U16;
using rpc::arg::U32;
using Ctx = rpc::arg::Context;

// Text buffers a caller may ask for: far above every text the engine hands out, low enough
// that a hostile maximum allocates nothing large.
constexpr uint32_t kMaxTextChars = 65536;
// Settings blocks, page records, SIDs and result bytes are small fixed records.
constexpr uint32_t kMaxRecordBytes = 1 << 20;
// The longest printer name that FitsPrinter accepts. A longer one is not cut short: the handler is
// skipped and the caller gets result 0 with status RPC_S_OK.
constexpr size_t kMaxPrinterChars = 260;
using Record = rpc::arg::Block<kMaxRecordBytes>;

// The interfaces, described once: procedure name, number, the handler that serves it, and
// the request's argument shapes in wire order.
#define TSL_ENGINE_CONTROL_PROCEDURES(X)                                                   \
  X(AddRef, kEngineAddRef, add_ref)                                                        \
  X(Release, kEngineRelease, release)                                                      \
  X(GetProcessId, kEngineGetProcessId, get_process_id)                                     \
  X(GrantProcessAccess, kEngineGrantProcessAccess, grant_process_access, Record, U32, U32) \
  X(GetDescription, kEngineGetDescription, get_description, OutMax, U32)                   \
  X(GetAboutText, kEngineGetAboutText, get_about_text, U16, OutMax, U32)                   \
  X(OpenWebPage, kEngineOpenWebPage, open_web_page, U16)                                   \
  X(ShowMessage, kEngineShowMessage, show_message, RefString)                              \
  X(AddPrinterConnection, kEngineAddPrinterConnection, add_printer_connection, RefString)  \
  X(SetupUserProfiles, kEngineSetupUserProfiles, setup_user_profiles, RefString)           \
  X(Exit, kEngineExit, exit_engine)

// Ctx comes first in each procedure except JobCreate, which has no job yet and returns the context
// instead. CallJob relies on that position: it sends the job's context id ahead of the other
// arguments.
#define TSL_JOB_STREAM_PROCEDURES(X)                                               \
  X(JobCreate, kJobCreate, job_create, Record, U32)                                \
  X(JobClose, kJobClose, job_close, Ctx)                                           \
  X(JobStartPage, kJobStartPage, job_start_page, Ctx, Record, U32, OptionalHandle) \
  X(JobEndPage, kJobEndPage, job_end_page, Ctx)                                    \
  X(JobAddStripe, kJobAddStripe, job_add_stripe, Ctx, I32)                         \
  X(JobReportResult, kJobReportResult, job_report_result, Ctx, Record, U32)

// __VA_OPT__ drops the comma when a procedure takes no arguments: AddRef yields a Procedure with
// the opnum alone, JobClose one with the opnum and Ctx.
#define TSL_PROCEDURE(Name, opnum, member, ...) \
  using Name##Proc = rpc::Procedure<opnum __VA_OPT__(, ) __VA_ARGS__>;
// The client calls and the server routines use these same types, so a changed argument list
// changes both ends of the wire format together. The S body's parameters and the client's
// arguments have to follow the same order.
TSL_ENGINE_CONTROL_PROCEDURES(TSL_PROCEDURE)
TSL_JOB_STREAM_PROCEDURES(TSL_PROCEDURE)
#undef TSL_PROCEDURE

std::atomic<const EngineHandlers*> g_handlers{nullptr};

// The zeros after the id are version 0.0; the null and the last 0 mean that this client serves no
// callbacks.
const RPC_CLIENT_INTERFACE kControlClient = {kEngineControlId, 0, 0, nullptr, 0};
const RPC_CLIENT_INTERFACE kJobClient = {kJobStreamId, 0, 0, nullptr, 0};

const EngineHandlers* Handlers() {
  return g_handlers.load();
}

// The handlers when the caller may use the engine; null otherwise, with *refused set.
const EngineHandlers* Admitted(DWORD* refused) {
  // Loaded once, so admit and the handler that runs afterwards come from the same table even if
  // SetEngineHandlers swaps it in between.
  const EngineHandlers* h = Handlers();
  *refused = RPC_S_PROCNUM_OUT_OF_RANGE;
  // Without a table the status set above stands and null is returned, which fails the call. With a
  // table but no admit function, the caller passes.
  if (h && h->admit && !h->admit()) {
    *refused = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return h;
}

// Out-buffer lengths travel unsigned; the procedures take them as signed longs.
uint32_t TextLength(uint32_t wire, uint32_t max) {
  // A negative length arrives as a large unsigned value: -1 is 0xFFFFFFFF. Unless it is caught
  // here, the minimum below would turn it into a large buffer instead of an empty one.
  if (static_cast<int32_t>(wire) <= 0)
    return 0;
  // max counts bytes and wire counts characters, hence the halving. A length of 100 with max 200
  // gives 100; with max 50 it gives 25, so the text stays within the space the caller announced.
  return std::min<uint32_t>({wire, max / 2, kMaxTextChars});
}

// Answers with one 32-bit result. The bodies below also send 0 this way to turn down a bad
// argument: the call itself then succeeds, and only the result tells the caller.
DWORD ReplyLong(Writer& out, long value) {
  out.I32(static_cast<int32_t>(value));
  return RPC_S_OK;
}

// ---- EngineControl: the bodies, after the shared prologue admitted the call ----

DWORD SAddRef(Writer& out, const EngineHandlers& h) {
  return ReplyLong(out, h.add_ref());
}
DWORD SRelease(Writer& out, const EngineHandlers& h) {
  return ReplyLong(out, h.release());
}
DWORD SGetProcessId(Writer& out, const EngineHandlers& h) {
  return ReplyLong(out, h.get_process_id());
}

DWORD SGrantProcessAccess(Writer& out,
                          const EngineHandlers& h,
                          const std::vector<uint8_t>& sid,
                          uint32_t length,
                          uint32_t access) {
  // The length sent beside the block has to equal the block's real size. A 28-byte block sent with
  // length 24 gets 0 and the handler is not called.
  return ReplyLong(out, length == sid.size() ? h.grant_process_access(sid, length, access) : 0);
}

DWORD SGetDescription(Writer& out, const EngineHandlers& h, uint32_t max, uint32_t length) {
  length = TextLength(length, max);
  // One element more than length, so data() points at a terminator even for length 0, and text
  // that fills all length characters is still followed by one.
  std::vector<char16_t> buffer(length + 1, u'\0');
  long result = h.get_description(buffer.data(), length);
  // The result goes out ahead of the text, the order in which CallText reads them.
  rpc::PutOutText(out, static_cast<int32_t>(result), buffer.data(), length);
  return RPC_S_OK;
}

DWORD SGetAboutText(Writer& out,
                    const EngineHandlers& h,
                    uint16_t kind,
                    uint32_t max,
                    uint32_t length) {
  // The handler sees the length after TextLength's limits, and the same value bounds the reply
  // below.
  length = TextLength(length, max);
  std::vector<char16_t> buffer(length + 1, u'\0');
  long result = h.get_about_text(kind, buffer.data(), length);
  rpc::PutOutText(out, static_cast<int32_t>(result), buffer.data(), length);
  return RPC_S_OK;
}

// Writes nothing to the reply; DecodeNothing on the client expects it to be empty.
DWORD SOpenWebPage(Writer&, const EngineHandlers& h, uint16_t kind) {
  h.open_web_page(kind);
  return RPC_S_OK;
}

// An embedded null would let code that reads the name as a C string see a shorter name than the
// one measured here. 260 characters pass, 261 do not, and an empty name passes.
bool FitsPrinter(const std::u16string& printer) {
  return printer.size() <= kMaxPrinterChars && printer.find(u'\0') == std::u16string::npos;
}
DWORD SAddPrinterConnection(Writer& out, const EngineHandlers& h, const std::u16string& printer) {
  return ReplyLong(out, FitsPrinter(printer) ? h.add_printer_connection(printer) : 0);
}
DWORD SSetupUserProfiles(Writer& out, const EngineHandlers& h, const std::u16string& printer) {
  return ReplyLong(out, FitsPrinter(printer) ? h.setup_user_profiles(printer) : 0);
}

// Takes up to 65536 characters; longer text gets 0 without reaching the handler.
DWORD SShowMessage(Writer& out, const EngineHandlers& h, const std::u16string& text) {
  return ReplyLong(out, text.size() <= kMaxTextChars ? h.show_message(text) : 0);
}

DWORD SExit(Writer&, const EngineHandlers& h) {
  h.exit_engine();
  return RPC_S_OK;
}

// ---- JobStream ----

void Rundown(void* job) {
  // Runs for a context that is abandoned and for a job that SJobCreate could give no context.
  // Admitted is not involved, so the table is loaded here, and both it and job_rundown may be
  // null.
  const EngineHandlers* h = Handlers();
  if (h && h->job_rundown)
    h->job_rundown(job);
}

DWORD SJobCreate(Writer& out,
                 const EngineHandlers& h,
                 const std::vector<uint8_t>& settings,
                 uint32_t length) {
  // Stays null unless a context is made. A null context is how the reply reports failure, since
  // the status is RPC_S_OK either way.
  rpc::ContextId id;
  void* job = length == settings.size() ? h.job_create(settings, length) : nullptr;
  if (job) {
    if (DWORD st = rpc::NewContext(job, Rundown, &id); st != RPC_S_OK) {
      // Without a context no client could ever name this job, so it is given up the way an
      // abandoned one is.
      Rundown(job);
      // Makes sure that the reply carries a null context, whatever the failed NewContext left in
      // id.
      id = rpc::ContextId{};
    }
  }
  out.Context(id);
  return RPC_S_OK;
}

DWORD SJobClose(Writer& out, const EngineHandlers& h, const rpc::ContextId& id) {
  void* job = nullptr;
  // Takes the job out of its context before job_close ends it, so the id is not left tied to a
  // finished job. If this fails, its status is returned and the handler is not called.
  if (DWORD st = rpc::DestroyContext(id, &job); st != RPC_S_OK)
    return st;
  out.I32(static_cast<int32_t>(h.job_close(job)));
  // The null context after the result marks the handle as closed; the client's JobClose reads the
  // two in this order.
  out.Context(rpc::ContextId{});
  return RPC_S_OK;
}

DWORD SJobStartPage(Writer& out,
                    const EngineHandlers& h,
                    const rpc::ContextId& id,
                    const std::vector<uint8_t>& record,
                    uint32_t length,
                    rpc::arg::OwnedHandle& section) {
  void* job = nullptr;
  // A failed lookup fails the RPC call itself, unlike the length mismatch below, which succeeds
  // with result 0.
  if (DWORD st = rpc::LookupContext(id, &job); st != RPC_S_OK)
    return st;
  if (length != record.size())
    return ReplyLong(out, 0);
  // release hands the section to job_start_page, which owns it from here on. It is called only now
  // so that the earlier returns leave the handle with section.
  return ReplyLong(out, h.job_start_page(job, record, length, section.release()));
}

DWORD SJobEndPage(Writer& out, const EngineHandlers& h, const rpc::ContextId& id) {
  void* job = nullptr;
  if (DWORD st = rpc::LookupContext(id, &job); st != RPC_S_OK)
    return st;
  return ReplyLong(out, h.job_end_page(job));
}

DWORD SJobAddStripe(Writer& out, const EngineHandlers& h, const rpc::ContextId& id, int32_t bytes) {
  void* job = nullptr;
  if (DWORD st = rpc::LookupContext(id, &job); st != RPC_S_OK)
    return st;
  // bytes reaches the handler unchanged, zero and negative values included.
  return ReplyLong(out, h.job_add_stripe(job, bytes));
}

DWORD SJobReportResult(Writer& out,
                       const EngineHandlers& h,
                       const rpc::ContextId& id,
                       const std::vector<uint8_t>& bytes,
                       uint32_t length) {
  void* job = nullptr;
  if (DWORD st = rpc::LookupContext(id, &job); st != RPC_S_OK)
    return st;
  // The lookup comes first, so a bad context fails the call even when the lengths differ too.
  return ReplyLong(out, length == bytes.size() ? h.job_report_result(job, bytes, length) : 0);
}

// The dispatch tables, generated from the descriptions above.
#define TSL_ROUTINE(Name, opnum, member, ...) \
  {opnum, rpc::Serve<Name##Proc, Admitted, &EngineHandlers::member, S##Name>},
// Each entry pairs a procedure number with a routine built from its Proc type, Admitted, the
// handler member and the S body. A name added to the list therefore needs a body called S plus
// that name.
constexpr rpc::RoutineEntry kControlEntries[] = {TSL_ENGINE_CONTROL_PROCEDURES(TSL_ROUTINE)};
constexpr rpc::RoutineEntry kJobEntries[] = {TSL_JOB_STREAM_PROCEDURES(TSL_ROUTINE)};
#undef TSL_ROUTINE
// Sized by the highest number plus one and not by the entries: EngineControl has 11 procedures but
// 13 slots, because numbers 7 and 8 are unused.
constexpr auto kControlRoutines = rpc::RoutineTable<kEngineControlOpCount>(kControlEntries);
constexpr auto kJobRoutines = rpc::RoutineTable<kJobStreamOpCount>(kJobEntries);

// ---- client helpers ----

template <class Proc, class... Params>
DWORD CallText(RPC_BINDING_HANDLE binding,
               char16_t* buffer,
               uint32_t length,
               long* result,
               const Params&... args) {
  *result = 0;
  // Cleared before the call, so a failed one leaves an empty string and not old text.
  if (buffer && length)
    buffer[0] = u'\0';
  rpc::Reply reply;
  if (DWORD st = rpc::Invoke<Proc>(binding, &kControlClient, &reply, args...); st != RPC_S_OK)
    return st;
  Reader r = reply.MakeReader();
  int32_t value = 0;
  std::vector<uint8_t> bytes;
  // The text may take at most two bytes for each of the length characters, so 200 bytes for 100,
  // and nothing may follow it.
  if (!r.I32(&value) || !r.OutBuffer(&bytes, length * 2) || r.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  // Done only once the whole reply has proved well formed, so a malformed one leaves the buffer
  // empty and *result at 0.
  rpc::CopyOutText(bytes, buffer, length);
  *result = value;
  return RPC_S_OK;
}

// A procedure of a job: refused at once without a job.
template <class Proc, class... Params>
DWORD CallJob(JobHandle job, long* result, const Params&... args) {
  *result = 0;
  // Has to come first, because the binding and the context id below are both taken from the job.
  if (!job)
    return RPC_S_INVALID_ARG;
  return rpc::InvokeLong<Proc>(rpc::ContextBinding(job), &kJobClient, result, rpc::ContextIdOf(job),
                               args...);
}

// Anything left in the reply is an error, as OpenWebPage returns no values.
DWORD DecodeNothing(Reader& in, void*) {
  return in.Finish();
}

// RefString has no absent form, so a null pointer is sent as an empty string.
std::u16string_view TextOrEmpty(const char16_t* text) {
  return text ? std::u16string_view(text) : std::u16string_view();
}

}  // namespace

const RPC_SERVER_INTERFACE kEngineControlServer = {
    kEngineControlId, 0, 0, kControlRoutines.data(), kEngineControlOpCount, nullptr};
const RPC_SERVER_INTERFACE kJobStreamServer = {kJobStreamId,      0,      0, kJobRoutines.data(),
                                               kJobStreamOpCount, nullptr};

// Calls already running keep the pointer they loaded, so the old table has to stay alive until
// they are done.
void SetEngineHandlers(const EngineHandlers* handlers) {
  g_handlers = handlers;
}

DWORD EngineAddRef(RPC_BINDING_HANDLE binding, long* result) {
  return rpc::InvokeLong<AddRefProc>(binding, &kControlClient, result);
}
DWORD EngineRelease(RPC_BINDING_HANDLE binding, long* result) {
  return rpc::InvokeLong<ReleaseProc>(binding, &kControlClient, result);
}
DWORD EngineGetProcessId(RPC_BINDING_HANDLE binding, long* result) {
  return rpc::InvokeLong<GetProcessIdProc>(binding, &kControlClient, result);
}
DWORD EngineGrantProcessAccess(RPC_BINDING_HANDLE binding,
                               const void* sid,
                               uint32_t sid_length,
                               uint32_t access,
                               long* result) {
  // sid_length goes out twice, as the size of the block and as an argument of its own;
  // SGrantProcessAccess compares the two.
  return rpc::InvokeLong<GrantProcessAccessProc>(
      binding, &kControlClient, result, rpc::arg::Bytes{sid, sid_length}, sid_length, access);
}
DWORD EngineGetDescription(RPC_BINDING_HANDLE binding,
                           char16_t* buffer,
                           uint32_t length,
                           long* result) {
  // Sends the size in bytes as the maximum and the size in characters as the length. For 100 these
  // are 200 and 100, from which TextLength arrives at 100 again.
  return CallText<GetDescriptionProc>(binding, buffer, length, result, length * 2, length);
}
DWORD EngineGetAboutText(RPC_BINDING_HANDLE binding,
                         uint16_t kind,
                         char16_t* buffer,
                         uint32_t length,
                         long* result) {
  return CallText<GetAboutTextProc>(binding, buffer, length, result, kind, length * 2, length);
}
DWORD EngineOpenWebPage(PRPC_ASYNC_STATE state, RPC_BINDING_HANDLE binding, uint16_t kind) {
  Writer w;
  OpenWebPageProc::Encode(w, kind);
  // The outcome arrives through state, so the status returned here does not show that the page was
  // opened.
  return rpc::CallAsync(state, binding, &kControlClient, OpenWebPageProc::kOpnum, w, DecodeNothing);
}
DWORD EngineAddPrinterConnection(RPC_BINDING_HANDLE binding,
                                 const char16_t* printer,
                                 long* result) {
  return rpc::InvokeLong<AddPrinterConnectionProc>(binding, &kControlClient, result,
                                                   TextOrEmpty(printer));
}
DWORD EngineSetupUserProfiles(RPC_BINDING_HANDLE binding, const char16_t* printer, long* result) {
  return rpc::InvokeLong<SetupUserProfilesProc>(binding, &kControlClient, result,
                                                TextOrEmpty(printer));
}
DWORD EngineShowMessage(RPC_BINDING_HANDLE binding, const char16_t* text, long* result) {
  return rpc::InvokeLong<ShowMessageProc>(binding, &kControlClient, result, TextOrEmpty(text));
}
DWORD EngineExit(RPC_BINDING_HANDLE binding) {
  rpc::Reply reply;
  // There is no result to decode, so the status is all the caller gets.
  return rpc::Invoke<ExitProc>(binding, &kControlClient, &reply);
}

DWORD JobCreate(RPC_BINDING_HANDLE binding, const void* settings, uint32_t length, JobHandle* job) {
  *job = nullptr;
  rpc::Reply reply;
  DWORD st = rpc::Invoke<JobCreateProc>(binding, &kJobClient, &reply,
                                        rpc::arg::Bytes{settings, length}, length);
  if (st != RPC_S_OK)
    return st;
  Reader r = reply.MakeReader();
  rpc::ContextId id;
  if (!r.Context(&id) || r.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  // A null id means that the engine made no job. The status is still RPC_S_OK, so the caller has
  // to test *job as well.
  if (!id.IsNull())
    *job = rpc::NewClientContext(binding, id);
  return RPC_S_OK;
}

DWORD JobClose(JobHandle* job, long* result) {
  *result = 0;
  if (!*job)
    return RPC_S_INVALID_ARG;
  rpc::Reply reply;
  DWORD st = rpc::Invoke<JobCloseProc>(rpc::ContextBinding(*job), &kJobClient, &reply,
                                       rpc::ContextIdOf(*job));
  // Freed whether or not the call worked, so a failed close cannot be repeated with the same
  // handle. It has to follow Invoke, which takes the binding and the id from this context.
  rpc::FreeClientContext(*job);
  *job = nullptr;
  if (st != RPC_S_OK)
    return st;
  Reader r = reply.MakeReader();
  int32_t value = 0;
  // Read only to use up the reply; without it Finish would find bytes left over.
  rpc::ContextId back;
  if (!r.I32(&value) || !r.Context(&back) || r.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  *result = value;
  return RPC_S_OK;
}

DWORD JobStartPage(JobHandle job,
                   const void* record,
                   uint32_t length,
                   HANDLE section,
                   long* result) {
  return CallJob<JobStartPageProc>(job, result, rpc::arg::Bytes{record, length}, length, section);
}

DWORD JobEndPage(JobHandle job, long* result) {
  return CallJob<JobEndPageProc>(job, result);
}

DWORD JobAddStripe(JobHandle job, int32_t bytes, long* result) {
  return CallJob<JobAddStripeProc>(job, result, bytes);
}

DWORD JobReportResult(JobHandle job, const void* bytes, uint32_t length, long* result) {
  // As with the SID, length travels both with the block and beside it, for SJobReportResult to
  // compare.
  return CallJob<JobReportResultProc>(job, result, rpc::arg::Bytes{bytes, length}, length);
}

}  // namespace tslrpc
