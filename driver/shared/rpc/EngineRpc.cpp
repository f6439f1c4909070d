#include "driver/shared/rpc/EngineRpc.h"

#include <algorithm>
#include <atomic>

#include "driver/shared/rpc/Interfaces.h"

namespace tslrpc {

namespace {

using rpc::Reader;
using rpc::Writer;

std::atomic<const EngineHandlers*> g_handlers{nullptr};

// Text buffers a caller may ask for: far above every text the engine hands out, low enough
// that a hostile maximum allocates nothing large.
constexpr uint32_t kMaxTextChars = 65536;
// Settings blocks, page records, SIDs and result bytes are small fixed records.
constexpr uint32_t kMaxRecordBytes = 1 << 20;
constexpr size_t kMaxPrinterChars = 260;

const RPC_CLIENT_INTERFACE kControlClient = {kEngineControlId, 0, 0, nullptr, 0};
const RPC_CLIENT_INTERFACE kJobClient = {kJobStreamId, 0, 0, nullptr, 0};

const EngineHandlers* Handlers() {
  return g_handlers.load();
}

// The handlers when the caller may use the engine; null otherwise, with *refused set.
const EngineHandlers* Admitted(DWORD* refused) {
  const EngineHandlers* h = Handlers();
  *refused = RPC_S_PROCNUM_OUT_OF_RANGE;
  if (h && h->admit && !h->admit()) {
    *refused = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return h;
}

// Out-buffer lengths travel unsigned; the procedures take them as signed longs.
uint32_t TextLength(uint32_t wire, uint32_t max) {
  if (static_cast<int32_t>(wire) <= 0)
    return 0;
  return std::min<uint32_t>({wire, max / 2, kMaxTextChars});
}

DWORD ReplyLong(Writer& out, long value) {
  out.I32(static_cast<int32_t>(value));
  return RPC_S_OK;
}

DWORD SNoArgs(Reader& in, Writer& out, long (*EngineHandlers::*member)()) {
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD refused = 0;
  const EngineHandlers* h = Admitted(&refused);
  if (!h || !(h->*member))
    return refused;
  return ReplyLong(out, (h->*member)());
}

DWORD SAddRef(Reader& in, Writer& out) {
  return SNoArgs(in, out, &EngineHandlers::add_ref);
}
DWORD SRelease(Reader& in, Writer& out) {
  return SNoArgs(in, out, &EngineHandlers::release);
}
DWORD SGetProcessId(Reader& in, Writer& out) {
  return SNoArgs(in, out, &EngineHandlers::get_process_id);
}

DWORD SGrantProcessAccess(Reader& in, Writer& out) {
  std::vector<uint8_t> sid;
  uint32_t length = 0, access = 0;
  in.Block(&sid, kMaxRecordBytes);
  in.U32(&length);
  in.U32(&access);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD refused = 0;
  const EngineHandlers* h = Admitted(&refused);
  if (!h || !h->grant_process_access)
    return refused;
  return ReplyLong(out, length == sid.size() ? h->grant_process_access(sid, length, access) : 0);
}

// Replies with a result and the text in `buffer` (at most `length` characters).
DWORD ReplyText(Writer& out, long result, const std::vector<char16_t>& buffer, uint32_t length) {
  out.I32(static_cast<int32_t>(result));
  size_t chars = 0;
  while (chars < length && buffer[chars])
    ++chars;
  out.Block(buffer.data(), chars * sizeof(char16_t));
  return RPC_S_OK;
}

DWORD SGetDescription(Reader& in, Writer& out) {
  uint32_t max = 0, length = 0;
  in.OutMax(&max);
  in.U32(&length);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD refused = 0;
  const EngineHandlers* h = Admitted(&refused);
  if (!h || !h->get_description)
    return refused;
  length = TextLength(length, max);
  std::vector<char16_t> buffer(length + 1, u'\0');
  long result = h->get_description(buffer.data(), length);
  return ReplyText(out, result, buffer, length);
}

DWORD SGetAboutText(Reader& in, Writer& out) {
  uint16_t kind = 0;
  uint32_t max = 0, length = 0;
  in.U16(&kind);
  in.OutMax(&max);
  in.U32(&length);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD refused = 0;
  const EngineHandlers* h = Admitted(&refused);
  if (!h || !h->get_about_text)
    return refused;
  length = TextLength(length, max);
  std::vector<char16_t> buffer(length + 1, u'\0');
  long result = h->get_about_text(kind, buffer.data(), length);
  return ReplyText(out, result, buffer, length);
}

DWORD SOpenWebPage(Reader& in, Writer&) {
  uint16_t kind = 0;
  in.U16(&kind);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD refused = 0;
  const EngineHandlers* h = Admitted(&refused);
  if (!h || !h->open_web_page)
    return refused;
  h->open_web_page(kind);
  return RPC_S_OK;
}

DWORD SPrinterCall(Reader& in,
                   Writer& out,
                   long (*EngineHandlers::*member)(const std::u16string&)) {
  std::u16string printer;
  in.RefString(&printer);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD refused = 0;
  const EngineHandlers* h = Admitted(&refused);
  if (!h || !(h->*member))
    return refused;
  if (printer.size() > kMaxPrinterChars || printer.find(u'\0') != std::u16string::npos)
    return ReplyLong(out, 0);
  return ReplyLong(out, (h->*member)(printer));
}
DWORD SAddPrinterConnection(Reader& in, Writer& out) {
  return SPrinterCall(in, out, &EngineHandlers::add_printer_connection);
}
DWORD SSetupUserProfiles(Reader& in, Writer& out) {
  return SPrinterCall(in, out, &EngineHandlers::setup_user_profiles);
}

DWORD SShowMessage(Reader& in, Writer& out) {
  std::u16string text;
  in.RefString(&text);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD refused = 0;
  const EngineHandlers* h = Admitted(&refused);
  if (!h || !h->show_message)
    return refused;
  if (text.size() > kMaxTextChars)
    return ReplyLong(out, 0);
  return ReplyLong(out, h->show_message(text));
}

DWORD SExit(Reader& in, Writer&) {
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD refused = 0;
  const EngineHandlers* h = Admitted(&refused);
  if (!h || !h->exit_engine)
    return refused;
  h->exit_engine();
  return RPC_S_OK;
}

const rpc::Routine kControlRoutines[kEngineControlOpCount] = {
    SAddRef,         SRelease,      SGetProcessId,         SGrantProcessAccess,
    SGetDescription, SGetAboutText, SOpenWebPage,          nullptr,
    nullptr,         SShowMessage,  SAddPrinterConnection, SSetupUserProfiles,
    SExit,
};

// ---- JobStream ----

void Rundown(void* job) {
  const EngineHandlers* h = Handlers();
  if (h && h->job_rundown)
    h->job_rundown(job);
}

DWORD SJobCreate(Reader& in, Writer& out) {
  std::vector<uint8_t> settings;
  uint32_t length = 0;
  in.Block(&settings, kMaxRecordBytes);
  in.U32(&length);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD refused = 0;
  const EngineHandlers* h = Admitted(&refused);
  if (!h || !h->job_create)
    return refused;
  rpc::ContextId id;
  void* job = length == settings.size() ? h->job_create(settings, length) : nullptr;
  if (job) {
    if (DWORD st = rpc::NewContext(job, Rundown, &id); st != RPC_S_OK) {
      Rundown(job);
      id = rpc::ContextId{};
    }
  }
  out.Context(id);
  return RPC_S_OK;
}

DWORD SJobClose(Reader& in, Writer& out) {
  rpc::ContextId id;
  in.Context(&id);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD refused = 0;
  const EngineHandlers* h = Admitted(&refused);
  if (!h || !h->job_close)
    return refused;
  void* job = nullptr;
  if (DWORD st = rpc::DestroyContext(id, &job); st != RPC_S_OK)
    return st;
  out.I32(static_cast<int32_t>(h->job_close(job)));
  out.Context(rpc::ContextId{});
  return RPC_S_OK;
}

DWORD SJobStartPage(Reader& in, Writer& out) {
  rpc::ContextId id;
  std::vector<uint8_t> record;
  uint32_t length = 0;
  bool has_section = false;
  HANDLE section = nullptr;
  in.Context(&id);
  in.Block(&record, kMaxRecordBytes);
  in.U32(&length);
  if (in.Pointer(&has_section) && has_section)
    in.Handle(&section);
  if (DWORD st = in.Finish(); st != RPC_S_OK) {
    if (section)
      CloseHandle(section);
    return st;
  }
  DWORD st = 0;
  const EngineHandlers* h = Admitted(&st);
  void* job = nullptr;
  if (h && h->job_start_page)
    st = rpc::LookupContext(id, &job);
  if (st != RPC_S_OK || length != record.size()) {
    if (section)
      CloseHandle(section);
    return st != RPC_S_OK ? st : ReplyLong(out, 0);
  }
  return ReplyLong(out, h->job_start_page(job, record, length, section));
}

DWORD SJobEndPage(Reader& in, Writer& out) {
  rpc::ContextId id;
  in.Context(&id);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD st = 0;
  const EngineHandlers* h = Admitted(&st);
  void* job = nullptr;
  if (h && h->job_end_page)
    st = rpc::LookupContext(id, &job);
  return st != RPC_S_OK ? st : ReplyLong(out, h->job_end_page(job));
}

DWORD SJobAddStripe(Reader& in, Writer& out) {
  rpc::ContextId id;
  int32_t bytes = 0;
  in.Context(&id);
  in.I32(&bytes);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD st = 0;
  const EngineHandlers* h = Admitted(&st);
  void* job = nullptr;
  if (h && h->job_add_stripe)
    st = rpc::LookupContext(id, &job);
  return st != RPC_S_OK ? st : ReplyLong(out, h->job_add_stripe(job, bytes));
}

DWORD SJobReportResult(Reader& in, Writer& out) {
  rpc::ContextId id;
  std::vector<uint8_t> bytes;
  uint32_t length = 0;
  in.Context(&id);
  in.Block(&bytes, kMaxRecordBytes);
  in.U32(&length);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  DWORD st = 0;
  const EngineHandlers* h = Admitted(&st);
  void* job = nullptr;
  if (h && h->job_report_result)
    st = rpc::LookupContext(id, &job);
  if (st != RPC_S_OK)
    return st;
  return ReplyLong(out, length == bytes.size() ? h->job_report_result(job, bytes, length) : 0);
}

const rpc::Routine kJobRoutines[kJobStreamOpCount] = {
    SJobCreate, SJobClose, SJobStartPage, SJobEndPage, SJobAddStripe, SJobReportResult,
};

// ---- client helpers ----

DWORD CallLong(RPC_BINDING_HANDLE binding,
               const RPC_CLIENT_INTERFACE* iface,
               uint32_t opnum,
               const Writer& w,
               long* result) {
  *result = 0;
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, iface, opnum, w, &reply);
  if (st != RPC_S_OK)
    return st;
  Reader r = reply.MakeReader();
  int32_t value = 0;
  if (!r.I32(&value) || r.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  *result = value;
  return RPC_S_OK;
}

DWORD CallText(RPC_BINDING_HANDLE binding,
               uint32_t opnum,
               const Writer& w,
               char16_t* buffer,
               uint32_t length,
               long* result) {
  *result = 0;
  if (buffer && length)
    buffer[0] = u'\0';
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, &kControlClient, opnum, w, &reply);
  if (st != RPC_S_OK)
    return st;
  Reader r = reply.MakeReader();
  int32_t value = 0;
  std::vector<uint8_t> bytes;
  if (!r.I32(&value) || !r.OutBuffer(&bytes, length * 2) || r.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  if (buffer && length) {
    size_t chars = std::min<size_t>(bytes.size() / 2, length - 1);
    for (size_t i = 0; i < chars; ++i)
      buffer[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    buffer[chars] = u'\0';
  }
  *result = value;
  return RPC_S_OK;
}

DWORD DecodeNothing(Reader& in, void*) {
  return in.Finish();
}

}  // namespace

const RPC_SERVER_INTERFACE kEngineControlServer = {
    kEngineControlId, 0, 0, kControlRoutines, kEngineControlOpCount, nullptr};
const RPC_SERVER_INTERFACE kJobStreamServer = {kJobStreamId,      0,      0, kJobRoutines,
                                               kJobStreamOpCount, nullptr};

void SetEngineHandlers(const EngineHandlers* handlers) {
  g_handlers = handlers;
}

DWORD EngineAddRef(RPC_BINDING_HANDLE binding, long* result) {
  Writer w;
  return CallLong(binding, &kControlClient, kEngineAddRef, w, result);
}
DWORD EngineRelease(RPC_BINDING_HANDLE binding, long* result) {
  Writer w;
  return CallLong(binding, &kControlClient, kEngineRelease, w, result);
}
DWORD EngineGetProcessId(RPC_BINDING_HANDLE binding, long* result) {
  Writer w;
  return CallLong(binding, &kControlClient, kEngineGetProcessId, w, result);
}
DWORD EngineGrantProcessAccess(RPC_BINDING_HANDLE binding,
                               const void* sid,
                               uint32_t sid_length,
                               uint32_t access,
                               long* result) {
  Writer w;
  w.Block(sid, sid_length);
  w.U32(sid_length);
  w.U32(access);
  return CallLong(binding, &kControlClient, kEngineGrantProcessAccess, w, result);
}
DWORD EngineGetDescription(RPC_BINDING_HANDLE binding,
                           char16_t* buffer,
                           uint32_t length,
                           long* result) {
  Writer w;
  w.OutMax(length * 2);
  w.U32(length);
  return CallText(binding, kEngineGetDescription, w, buffer, length, result);
}
DWORD EngineGetAboutText(RPC_BINDING_HANDLE binding,
                         uint16_t kind,
                         char16_t* buffer,
                         uint32_t length,
                         long* result) {
  Writer w;
  w.U16(kind);
  w.OutMax(length * 2);
  w.U32(length);
  return CallText(binding, kEngineGetAboutText, w, buffer, length, result);
}
DWORD EngineOpenWebPage(PRPC_ASYNC_STATE state, RPC_BINDING_HANDLE binding, uint16_t kind) {
  Writer w;
  w.U16(kind);
  return rpc::CallAsync(state, binding, &kControlClient, kEngineOpenWebPage, w, DecodeNothing);
}
DWORD EngineAddPrinterConnection(RPC_BINDING_HANDLE binding,
                                 const char16_t* printer,
                                 long* result) {
  Writer w;
  w.String(std::u16string_view(printer ? printer : u""));
  return CallLong(binding, &kControlClient, kEngineAddPrinterConnection, w, result);
}
DWORD EngineSetupUserProfiles(RPC_BINDING_HANDLE binding, const char16_t* printer, long* result) {
  Writer w;
  w.String(std::u16string_view(printer ? printer : u""));
  return CallLong(binding, &kControlClient, kEngineSetupUserProfiles, w, result);
}

DWORD EngineShowMessage(RPC_BINDING_HANDLE binding, const char16_t* text, long* result) {
  Writer w;
  w.String(std::u16string_view(text ? text : u""));
  return CallLong(binding, &kControlClient, kEngineShowMessage, w, result);
}
DWORD EngineExit(RPC_BINDING_HANDLE binding) {
  Writer w;
  rpc::Reply reply;
  return rpc::Call(binding, &kControlClient, kEngineExit, w, &reply);
}

DWORD JobCreate(RPC_BINDING_HANDLE binding, const void* settings, uint32_t length, JobHandle* job) {
  *job = nullptr;
  Writer w;
  w.Block(settings, length);
  w.U32(length);
  rpc::Reply reply;
  DWORD st = rpc::Call(binding, &kJobClient, kJobCreate, w, &reply);
  if (st != RPC_S_OK)
    return st;
  Reader r = reply.MakeReader();
  rpc::ContextId id;
  if (!r.Context(&id) || r.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  if (!id.IsNull())
    *job = rpc::NewClientContext(binding, id);
  return RPC_S_OK;
}

DWORD JobClose(JobHandle* job, long* result) {
  *result = 0;
  if (!*job)
    return RPC_S_INVALID_ARG;
  Writer w;
  w.Context(rpc::ContextIdOf(*job));
  rpc::Reply reply;
  DWORD st = rpc::Call(rpc::ContextBinding(*job), &kJobClient, kJobClose, w, &reply);
  rpc::FreeClientContext(*job);
  *job = nullptr;
  if (st != RPC_S_OK)
    return st;
  Reader r = reply.MakeReader();
  int32_t value = 0;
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
  *result = 0;
  if (!job)
    return RPC_S_INVALID_ARG;
  Writer w;
  w.Context(rpc::ContextIdOf(job));
  w.Block(record, length);
  w.U32(length);
  w.Pointer(section != nullptr);
  if (section && !w.Handle(section))
    return ERROR_INVALID_HANDLE;
  return CallLong(rpc::ContextBinding(job), &kJobClient, kJobStartPage, w, result);
}

DWORD JobEndPage(JobHandle job, long* result) {
  *result = 0;
  if (!job)
    return RPC_S_INVALID_ARG;
  Writer w;
  w.Context(rpc::ContextIdOf(job));
  return CallLong(rpc::ContextBinding(job), &kJobClient, kJobEndPage, w, result);
}

DWORD JobAddStripe(JobHandle job, int32_t bytes, long* result) {
  *result = 0;
  if (!job)
    return RPC_S_INVALID_ARG;
  Writer w;
  w.Context(rpc::ContextIdOf(job));
  w.I32(bytes);
  return CallLong(rpc::ContextBinding(job), &kJobClient, kJobAddStripe, w, result);
}

DWORD JobReportResult(JobHandle job, const void* bytes, uint32_t length, long* result) {
  *result = 0;
  if (!job)
    return RPC_S_INVALID_ARG;
  Writer w;
  w.Context(rpc::ContextIdOf(job));
  w.Block(bytes, length);
  w.U32(length);
  return CallLong(rpc::ContextBinding(job), &kJobClient, kJobReportResult, w, result);
}

}  // namespace tslrpc
