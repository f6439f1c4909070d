// The echo test interface: client stubs and server routines.
#include "tests/platform/rpc/EchoInterface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/security/Security.h"
#include "platform/win/CodePage.h"

namespace echo {

// Holds both ends of a test RPC interface. A client function packs its arguments with a Writer and
// sends them through rpc::Call with an operation number; the server routine unpacks them with a
// Reader, acts, and writes a reply that the client reads back in the same order. Field reads are
// mostly left unchecked, because both sides ask Finish() for the outcome before trusting the
// values. Callbacks run the other way, from a server routine into the client's own table while the
// call is open. The globals let a test in the server's process steer and observe the routines, and
// ResetServerState clears them between cases.
const GUID kInterfaceId = {0x0b1e55ed,
                           0x1234,
                           0x4abc,
                           {0x8d, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};

// Counts the calls whose arguments decoded in full, so a refused request leaves it unchanged.
std::atomic<int> g_invocations{0};
// Calls inside ParkUntilReleased at this moment; it falls again when they leave.
std::atomic<int> g_parked{0};
std::atomic<int> g_park_cancelled{0};
// Stays set once raised, so later parked calls return on their first check until ResetServerState
// lowers it.
std::atomic<bool> g_park_release{false};
std::atomic<bool> g_async_hold{false};
std::atomic<uint32_t> g_departed_callback_status{0};
// -1 means that no such callback has been timed, since 0 could be a real duration.
std::atomic<int64_t> g_departed_callback_us{-1};
// Guarded by g_lock; one entry for each callback run, so a thread that serves several appears
// several times.
std::vector<std::thread::id> g_callback_threads;
// Must be bound before Callbacks is called, because CNested calls the server through it.
// ResetServerState leaves it alone.
RPC_BINDING_HANDLE g_nested_binding = nullptr;

namespace {

// Guards g_rundowns and g_callback_threads, which are vectors changed from several threads; the
// atomics do without it.
std::mutex g_lock;
std::vector<uint32_t> g_rundowns;

using rpc::Reader;
using rpc::Writer;

// Each routine decodes all its arguments and checks them with Finish() before it counts as
// having run, as a generated stub would.
#define DECODED(in)                        \
  do {                                     \
    if (DWORD st = (in).Finish(); st != 0) \
      return st;                           \
    ++g_invocations;                       \
  } while (0)

// Absence is written as a marker, so a present but empty name stays distinct from no name.
// ReadItem must take the fields in this same order.
void WriteItem(Writer& w, const Item& item) {
  w.U32(item.id);
  if (item.name)
    w.String(std::u16string_view(*item.name));
  else
    w.NullString();
  w.Pointer(item.value.has_value());
  if (item.value)
    w.U32(*item.value);
}

// Stops at the first field that fails. An absent name or value leaves the item's member as it was,
// so callers pass freshly made items.
bool ReadItem(Reader& r, Item* item) {
  std::u16string name;
  bool present;
  if (!r.U32(&item->id) || !r.String(&name, &present))
    return false;
  if (present)
    item->name = name;
  if (!r.Pointer(&present))
    return false;
  if (present) {
    uint32_t v;
    if (!r.U32(&v))
      return false;
    item->value = v;
  }
  return true;
}

// The widths and their order are the wire format: 8, 16, 32 and 64 bits, then a signed 64.
// ReadInts must mirror any change.
void WriteInts(Writer& w, const Ints& v) {
  w.U8(v.a);
  w.U16(v.b);
  w.U32(v.c);
  w.U64(v.d);
  w.I64(v.e);
}

bool ReadInts(Reader& r, Ints* v) {
  return r.U8(&v->a) && r.U16(&v->b) && r.U32(&v->c) && r.U64(&v->d) && r.I64(&v->e);
}

DWORD SEchoInts(Reader& in, Writer& out) {
  Ints v;
  // The result can be dropped because DECODED returns before v is used if the reader has failed.
  ReadInts(in, &v);
  DECODED(in);
  WriteInts(out, v);
  return RPC_S_OK;
}

// The first string may be null and must come back as null; the second is a reference string, which
// has no null form.
DWORD SEchoStrings(Reader& in, Writer& out) {
  std::u16string unique, ref;
  bool present = false;
  in.String(&unique, &present);
  in.RefString(&ref);
  DECODED(in);
  if (present)
    out.String(std::u16string_view(unique));
  else
    out.NullString();
  out.String(std::u16string_view(ref));
  return RPC_S_OK;
}

DWORD SEchoBlock(Reader& in, Writer& out) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  in.BlockView(&data, &size);
  DECODED(in);
  out.Block(data, size);
  return RPC_S_OK;
}

// With max 4 and want 10, the reply has 4 bytes when the maximum is honoured and 10 when it is
// not.
DWORD SFillOut(Reader& in, Writer& out, bool honour_max) {
  uint32_t max = 0, want = 0;
  in.OutMax(&max);
  in.U32(&want);
  DECODED(in);
  uint32_t n = honour_max ? std::min(max, want) : want;
  std::vector<uint8_t> bytes(n);
  // A pattern the client can recompute: 0, 7, 14 and so on, wrapping at 256, so index 37 gives 259
  // - 256 = 3.
  for (uint32_t i = 0; i < n; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7);
  out.Block(bytes.data(), bytes.size());
  return RPC_S_OK;
}

DWORD SFillOutHonour(Reader& in, Writer& out) {
  return SFillOut(in, out, true);
}
// Can send more than the client allowed, which exercises the length check in FillOut.
DWORD SFillOutIgnore(Reader& in, Writer& out) {
  return SFillOut(in, out, false);
}

// The smallest encoded item: id, absent name, absent value.
constexpr size_t kMinItemSize = 4 + 1 + 1;

DWORD SEchoStructs(Reader& in, Writer& out) {
  uint32_t count = 0;
  std::vector<Item> items;
  // Count is told the least space an item can take, and the vector is sized only if it accepts the
  // number.
  if (in.Count(&count, kMinItemSize)) {
    items.resize(count);
    // The work is in the condition: reading ends at the first bad item, and DECODED then turns
    // that into the call's status.
    for (uint32_t i = 0; i < count && ReadItem(in, &items[i]); ++i) {
    }
  }
  DECODED(in);
  out.Count(count);
  for (const Item& item : items)
    WriteItem(out, item);
  return RPC_S_OK;
}

// Reports the caller as seen by the runtime's identity record, the call attributes and
// impersonation, so a test can compare them. ReadWho depends on the order of the fields written
// here.
DWORD SWhoAmI(Reader& in, Writer& out) {
  DECODED(in);
  const rpc::CallerIdentity* id = rpc::CurrentCallIdentity();
  RPC_CALL_ATTRIBUTES_V2_W attrs{};
  attrs.Version = 2;
  attrs.Flags = RPC_QUERY_CLIENT_PID | RPC_QUERY_CLIENT_COMPUTER;
  RPC_STATUS st = RpcServerInqCallAttributesW(nullptr, &attrs);
  if (st != RPC_S_OK)
    return static_cast<DWORD>(st);
  ULONG local_pid = 0;
  I_RpcBindingInqLocalClientPID(I_RpcGetCurrentCallHandle(), &local_pid);
  // While impersonating, the thread's token is the caller's: identity checks read it.
  uint32_t impersonated = 0xFFFFFFFF;
  // The tests run left to right: no caller on the thread at first, then impersonation works, then
  // the thread's caller and its current identity agree. If one fails, 0xFFFFFFFF goes back in
  // place of a uid.
  if (rpc::CurrentCaller() == nullptr && RpcImpersonateClient(nullptr) == RPC_S_OK &&
      rpc::CurrentCaller() && rpc::CurrentCaller()->uid == win::CurrentIdentity().uid)
    impersonated = win::CurrentIdentity().uid;
  RpcRevertToSelf();
  out.U32(id->uid);
  out.U32(id->gid);
  out.U32(id->pid);
  out.U32(id->session_id);
  out.String(std::u16string_view(id->computer));
  out.Bool(id->remote);
  out.U32(id->protseq);
  out.U32(attrs.ClientPID);
  out.Bool(attrs.IsClientLocal == rcclRemote);
  out.String(static_cast<const char16_t*>(attrs.ClientComputerName));
  out.U32(impersonated);
  // True once the thread has no caller and its identity is again the process's effective uid; this
  // has to come after RpcRevertToSelf.
  out.Bool(rpc::CurrentCaller() == nullptr && win::CurrentIdentity().uid == geteuid());
  out.U32(local_pid);
  return RPC_S_OK;
}

DWORD SCount(Reader& in, Writer& out) {
  // Uses Finish directly instead of DECODED, so asking for the count does not raise it.
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  out.U32(static_cast<uint32_t>(g_invocations.load()));
  return RPC_S_OK;
}

// The object is a tag held in a pointer, not memory, so there is nothing to free; the tag is only
// recorded for RundownTags.
void Rundown(void* object) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_rundowns.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)));
}

DWORD SOpenContext(Reader& in, Writer& out) {
  uint32_t tag = 0;
  in.U32(&tag);
  DECODED(in);
  rpc::ContextId id;
  // The tag itself is stored as the pointer value: tag 7 becomes address 7. It is never
  // dereferenced, and SUseContext casts it back.
  DWORD st = rpc::NewContext(reinterpret_cast<void*>(static_cast<uintptr_t>(tag)), Rundown, &id);
  if (st != RPC_S_OK)
    return st;
  out.Context(id);
  return RPC_S_OK;
}

DWORD SUseContext(Reader& in, Writer& out) {
  rpc::ContextId id;
  in.Context(&id);
  DECODED(in);
  void* object = nullptr;
  if (DWORD st = rpc::LookupContext(id, &object); st != RPC_S_OK)
    return st;
  out.U32(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)));
  return RPC_S_OK;
}

DWORD SCloseContext(Reader& in, Writer&) {
  rpc::ContextId id;
  in.Context(&id);
  DECODED(in);
  return rpc::DestroyContext(id, nullptr);
}

// Makes n + 1 callbacks while the client's call is still open. For n = 3 the squares give 1 + 4 +
// 9 = 14, and the nested callback adds 1000 if its own call succeeded, so the reply is 1014. The
// first callback that fails ends the call with its status.
DWORD SCallbacks(Reader& in, Writer& out) {
  uint32_t n = 0;
  in.U32(&n);
  DECODED(in);
  uint64_t sum = 0;
  for (uint32_t i = 1; i <= n; ++i) {
    Writer w;
    w.U32(i);
    rpc::Reply reply;
    if (DWORD st = rpc::ServerCallback(kSquare, w, &reply); st != RPC_S_OK)
      return st;
    Reader r = reply.MakeReader();
    uint32_t square = 0;
    if (!r.U32(&square) || r.Finish() != RPC_S_OK)
      return RPC_X_BAD_STUB_DATA;
    sum += square;
  }
  Writer w;
  rpc::Reply reply;
  if (DWORD st = rpc::ServerCallback(kNested, w, &reply); st != RPC_S_OK)
    return st;
  Reader r = reply.MakeReader();
  uint32_t nested = 0;
  if (!r.U32(&nested) || r.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  out.U64(sum + nested);
  return RPC_S_OK;
}

// Holds the call until the test releases it or its client goes.
DWORD ParkUntilReleased(Writer& out) {
  // Raised before the first wait, so a test can watch for the call to be inside before it releases
  // or cancels it.
  ++g_parked;
  uint32_t released = 0;
  for (;;) {
    // Checked ahead of cancellation, so a call that is both released and cancelled reports 1.
    if (g_park_release.load()) {
      released = 1;
      break;
    }
    // Both ways of asking must agree that the call is cancelled; otherwise the loop goes back to
    // the release flag.
    if (rpc::WaitForCancel(20) && RpcServerTestCancel(nullptr) == RPC_S_OK) {
      // A callback into the departed client must fail at once rather than wait.
      auto start = std::chrono::steady_clock::now();
      Writer w;
      w.U32(3);
      g_departed_callback_status = rpc::ServerCallback(kSquare, w, nullptr);
      g_departed_callback_us = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
      // Raised after the status and duration are stored, so a test that waits for this counter
      // finds both in place.
      ++g_park_cancelled;
      break;
    }
  }
  --g_parked;
  out.U32(released);
  return RPC_S_OK;
}

DWORD SPark(Reader& in, Writer& out) {
  DECODED(in);
  return ParkUntilReleased(out);
}

// As kPark, holding no call slot while it waits.
DWORD SParkAside(Reader& in, Writer& out) {
  DECODED(in);
  // Must be a named local: it has to last until ParkUntilReleased returns, and a temporary would
  // be gone before the wait began.
  rpc::ParkedCall parked;
  return ParkUntilReleased(out);
}

// Maps the memory behind a handle sent by the client and returns its contents. Once the arguments
// are decoded, the handle is this routine's to close, and each return after that point closes it.
DWORD SPassHandle(Reader& in, Writer& out) {
  HANDLE h = nullptr;
  uint32_t size = 0;
  in.Handle(&h);
  in.U32(&size);
  DECODED(in);
  std::shared_ptr<win::KernelObject> object = win::LookupHandle(h);
  // The size comes from the client, so it is limited before anything is mapped; 1048576 bytes is
  // the largest accepted.
  if (!object || size > (1u << 20)) {
    CloseHandle(h);
    return ERROR_INVALID_HANDLE;
  }
  int fd = object->NativeFd();
  // A shared writable mapping needs a descriptor open for writing, so failure here shows that the
  // handle arrived read-only. The result is reported, not treated as an error.
  bool write_failed = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) == MAP_FAILED;
  void* view = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  // A size of 0 also ends here, as mmap refuses an empty mapping.
  if (view == MAP_FAILED) {
    CloseHandle(h);
    return ERROR_ACCESS_DENIED;
  }
  out.Block(view, size);
  out.Bool(write_failed);
  munmap(view, size);
  CloseHandle(h);
  return RPC_S_OK;
}

// Returning RPC_S_OK only says that the work was started; the doubled value travels with
// RpcAsyncCompleteCall. The thread copies state and value because this routine's locals are gone
// by the time it finishes.
DWORD SAsyncDouble(Reader& in, Writer&) {
  uint32_t value = 0;
  in.U32(&value);
  DECODED(in);
  PRPC_ASYNC_STATE state = rpc::BeginAsyncReply();
  if (!state)
    return RPC_S_CALL_FAILED;
  // Completed later from another thread, as a server that hands work to its main thread does.
  std::thread([state, value] {
    while (g_async_hold.load())
      // Poll pause until the test releases the reply.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint32_t result = value * 2;
    RpcAsyncCompleteCall(state, &result);
  }).detach();
  return RPC_S_OK;
}

// Gives 0 if the file opens for reading, otherwise errno, such as EACCES when the thread's present
// rights do not allow it.
uint32_t OpenError(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return static_cast<uint32_t>(errno);
  close(fd);
  return 0;
}

// setfsuid returns the previous id even when it changes nothing, and -1 is not a valid id, so this
// reads the thread's filesystem uid without altering it.
uint32_t ThreadFsUid() {
  return static_cast<uint32_t>(syscall(SYS_setfsuid, static_cast<uid_t>(-1)));
}

// Opens one path under changing rights. For a file that the server may read and the caller may
// not, the results are EACCES while impersonating, 0 inside the ServerFileRights scope, EACCES
// after it, and 0 after the revert.
DWORD SOpenAsCaller(Reader& in, Writer& out) {
  std::u16string path;
  in.RefString(&path);
  DECODED(in);
  const std::string narrow = win::Utf16ToUtf8(path);
  if (RpcImpersonateClient(nullptr) != RPC_S_OK)
    return RPC_S_NO_CALL_ACTIVE;
  const uint32_t as_caller = OpenError(narrow);
  const uint32_t fsuid_impersonating = ThreadFsUid();
  uint32_t set_aside = 0;
  {
    rpc::ServerFileRights self;
    set_aside = OpenError(narrow);
  }
  const uint32_t back = OpenError(narrow);  // the caller's rights again after the scope
  RpcRevertToSelf();
  out.U32(as_caller);
  // If the caller's rights did not return after the scope, 0xFFFFFFFF replaces the result, so the
  // fault shows without another field.
  out.U32(back == as_caller ? set_aside : 0xFFFFFFFF);
  out.U32(OpenError(narrow));
  out.U32(fsuid_impersonating);
  out.U32(ThreadFsUid());
  return RPC_S_OK;
}

DWORD SExit(Reader& in, Writer&) {
  DECODED(in);
  // Ends the server process at once, with no reply and no destructors run, so the client sees its
  // server vanish in mid-call.
  _exit(0);
}

// A routine's position is its operation number, so the order must follow Op and a new routine must
// take the matching place.
const rpc::Routine kRoutines[kOpCount] = {
    SEchoInts, SEchoStrings, SEchoBlock,   SFillOutHonour, SFillOutIgnore, SEchoStructs,
    SWhoAmI,   SCount,       SOpenContext, SUseContext,    SCloseContext,  SCallbacks,
    SPark,     SPassHandle,  SAsyncDouble, SExit,          SOpenAsCaller,  SParkAside,
};

// Client callbacks.
DWORD CSquare(Reader& in, Writer& out) {
  uint32_t v = 0;
  // The product is 32 bits wide, so it is exact for values up to 65535.
  in.U32(&v);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_callback_threads.push_back(std::this_thread::get_id());
  }
  out.U32(v * v);
  return RPC_S_OK;
}

DWORD CNested(Reader& in, Writer& out) {
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  {
    // The block drops the lock before the nested call, so g_lock is not held while waiting for the
    // server.
    std::lock_guard<std::mutex> guard(g_lock);
    g_callback_threads.push_back(std::this_thread::get_id());
  }
  // A call to the same server from inside the callback: it takes another connection.
  Ints in_ints{1, 2, 3, 4, 5}, out_ints;
  if (DWORD st = EchoInts(g_nested_binding, in_ints, &out_ints); st != RPC_S_OK)
    return st;
  out.U32(out_ints == in_ints ? 1000 : 0);
  return RPC_S_OK;
}

const rpc::Routine kCallbackRoutines[kCallbackCount] = {CSquare, CNested};

// A failed call keeps its own status; the reader's verdict counts only when the call itself
// succeeded.
DWORD Finish(DWORD status, rpc::Reader& r) {
  if (status != RPC_S_OK)
    return status;
  return r.Finish();
}

}  // namespace

// Server and client descriptors share the id and version and differ in their tables: one holds the
// routines, the other the callbacks the server may make.
const RPC_SERVER_INTERFACE kServer = {kInterfaceId, 1, 0, kRoutines, kOpCount, nullptr};
const RPC_CLIENT_INTERFACE kClient = {kInterfaceId, 1, 0, kCallbackRoutines, kCallbackCount};

// Returns a copy made under the lock, so the caller can go through it while further rundowns
// arrive.
std::vector<uint32_t> RundownTags() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_rundowns;
}

// Call it with no call parked: one that left afterwards would take g_parked from 0 to -1.
void ResetServerState() {
  std::lock_guard<std::mutex> guard(g_lock);
  g_rundowns.clear();
  g_callback_threads.clear();
  g_invocations = 0;
  g_parked = 0;
  g_park_cancelled = 0;
  g_park_release = false;
  g_async_hold = false;
  g_departed_callback_status = 0;
  g_departed_callback_us = -1;
}

// Sends any operation number with any arguments, so a test can make requests that the typed
// functions would not build.
DWORD Raw(RPC_BINDING_HANDLE b, uint32_t opnum, const rpc::Writer& args, rpc::Reply* reply) {
  return rpc::Call(b, &kClient, opnum, args, reply);
}

// The pattern of the client functions below: pack, call, unpack only on success, then let Finish
// choose the status. When the call fails, out is left untouched.
DWORD EchoInts(RPC_BINDING_HANDLE b, const Ints& in, Ints* out) {
  Writer w;
  WriteInts(w, in);
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kEchoInts, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK)
    ReadInts(r, out);
  return Finish(st, r);
}

DWORD EchoStrings(RPC_BINDING_HANDLE b,
                  const char16_t* unique,
                  const std::u16string& ref,
                  std::optional<std::u16string>* unique_out,
                  std::u16string* ref_out) {
  Writer w;
  // Passed as a raw pointer so that null can be sent as an absent string; ref goes as a view and
  // is always present.
  w.String(unique);
  w.String(std::u16string_view(ref));
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kEchoStrings, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK) {
    std::u16string text;
    bool present;
    if (r.String(&text, &present) && present)
      *unique_out = text;
    else
      unique_out->reset();
    r.RefString(ref_out);
  }
  return Finish(st, r);
}

DWORD EchoBlock(RPC_BINDING_HANDLE b, const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  Writer w;
  w.Block(in.data(), in.size());
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kEchoBlock, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK)
    r.Block(out);
  return Finish(st, r);
}

// op chooses between the routine that honours max and the one that ignores it; arguments and
// decoding are the same for both.
DWORD FillOut(RPC_BINDING_HANDLE b, Op op, uint32_t max, uint32_t want, std::vector<uint8_t>* out) {
  Writer w;
  w.OutMax(max);
  w.U32(want);
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, op, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK)
    r.OutBuffer(out, max);  // the client checks the returned length against its maximum
  return Finish(st, r);
}

DWORD EchoStructs(RPC_BINDING_HANDLE b, const std::vector<Item>& in, std::vector<Item>* out) {
  Writer w;
  w.Count(static_cast<uint32_t>(in.size()));
  for (const Item& item : in)
    WriteItem(w, item);
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kEchoStructs, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK) {
    uint32_t count = 0;
    if (r.Count(&count, kMinItemSize)) {
      // Starts from blank items, since ReadItem does not clear a name or value that is absent.
      out->assign(count, Item{});
      for (uint32_t i = 0; i < count && ReadItem(r, &(*out)[i]); ++i) {
      }
    }
  }
  return Finish(st, r);
}

DWORD WhoAmI(RPC_BINDING_HANDLE b, Who* who) {
  Writer w;
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kWhoAmI, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK)
    ReadWho(r, who);
  return Finish(st, r);
}

// Kept apart from WhoAmI so a reply obtained in another way can be decoded too. It does not call
// Finish, which is left to the caller.
void ReadWho(Reader& r, Who* who) {
  {
    r.U32(&who->uid);
    r.U32(&who->gid);
    r.U32(&who->pid);
    r.U32(&who->session);
    r.RefString(&who->computer);
    r.Bool(&who->remote);
    r.U32(&who->protseq);
    r.U32(&who->attr_pid);
    r.Bool(&who->attr_remote);
    r.RefString(&who->attr_computer);
    r.U32(&who->impersonated_uid);
    r.Bool(&who->reverted);
    r.U32(&who->local_client_pid);
  }
}

DWORD Count(RPC_BINDING_HANDLE b, int* count) {
  Writer w;
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kCount, w, &reply);
  Reader r = reply.MakeReader();
  uint32_t n = 0;
  if (st == RPC_S_OK && r.U32(&n))
    *count = static_cast<int>(n);
  return Finish(st, r);
}

DWORD OpenContext(RPC_BINDING_HANDLE b, uint32_t tag, rpc::ContextId* id) {
  Writer w;
  w.U32(tag);
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kOpenContext, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK)
    r.Context(id);
  return Finish(st, r);
}

DWORD UseContext(RPC_BINDING_HANDLE b, const rpc::ContextId& id, uint32_t* tag) {
  Writer w;
  w.Context(id);
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kUseContext, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK)
    r.U32(tag);
  return Finish(st, r);
}

DWORD CloseContext(RPC_BINDING_HANDLE b, const rpc::ContextId& id) {
  Writer w;
  w.Context(id);
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kCloseContext, w, &reply);
  Reader r = reply.MakeReader();
  return Finish(st, r);
}

// g_nested_binding must be set first, as the last callback calls through it from the client's
// side.
DWORD Callbacks(RPC_BINDING_HANDLE b, uint32_t n, uint64_t* sum) {
  Writer w;
  w.U32(n);
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, Op::kCallbacks, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK)
    r.U64(sum);
  return Finish(st, r);
}

// Blocks until the server lets the call go. released becomes 1 if the test released it and 0 if
// the server saw it cancelled.
DWORD Park(RPC_BINDING_HANDLE b, uint32_t* released, Op op) {
  Writer w;
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, op, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK)
    r.U32(released);
  return Finish(st, r);
}

DWORD PassHandle(RPC_BINDING_HANDLE b,
                 HANDLE h,
                 std::vector<uint8_t>* contents,
                 bool* write_map_failed) {
  Writer w;
  if (!w.Handle(h))
    return ERROR_INVALID_HANDLE;
  std::shared_ptr<win::KernelObject> object = win::LookupHandle(h);
  // The server needs a length for its mapping, and seeking to the end supplies it. This moves the
  // descriptor's offset, which a mapping does not use.
  off_t size = lseek(object->NativeFd(), 0, SEEK_END);
  w.U32(static_cast<uint32_t>(size));
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kPassHandle, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK) {
    r.Block(contents);
    r.Bool(write_map_failed);
  }
  return Finish(st, r);
}

// Returns once the call is started. The lambda decodes the reply later, so the reply buffer given
// at completion must be a uint32_t.
DWORD StartAsyncDouble(PRPC_ASYNC_STATE state, RPC_BINDING_HANDLE b, uint32_t value) {
  Writer w;
  w.U32(value);
  return rpc::CallAsync(state, b, &kClient, kAsyncDouble, w, [](Reader& r, void* reply) -> DWORD {
    r.U32(static_cast<uint32_t*>(reply));
    return r.Finish();
  });
}

// There is no reply to decode: the routine ends its process before it could send one, and the
// status of the broken call is the result.
DWORD Exit(RPC_BINDING_HANDLE b) {
  Writer w;
  rpc::Reply reply;
  return rpc::Call(b, &kClient, kExit, w, &reply);
}

DWORD OpenAsCaller(RPC_BINDING_HANDLE b, const std::string& path, OpenedAs* seen) {
  Writer w;
  w.String(win::Utf8ToUtf16(path));
  rpc::Reply reply;
  DWORD st = rpc::Call(b, &kClient, kOpenAsCaller, w, &reply);
  Reader r = reply.MakeReader();
  if (st == RPC_S_OK) {
    r.U32(&seen->as_caller);
    r.U32(&seen->set_aside);
    r.U32(&seen->after_revert);
    r.U32(&seen->fsuid_impersonating);
    r.U32(&seen->fsuid_after);
  }
  return Finish(st, r);
}

// Builds the binding text, parses it and frees it whether or not parsing worked. On success the
// caller owns the binding and must free it; status may be null if the reason for a failure is not
// wanted.
RPC_BINDING_HANDLE Bind(const std::u16string& protseq,
                        const std::u16string& address,
                        const std::u16string& endpoint,
                        const std::u16string& options,
                        RPC_STATUS* status) {
  RPC_WSTR text = nullptr;
  RpcStringBindingComposeW(
      nullptr, const_cast<RPC_WSTR>(protseq.c_str()), const_cast<RPC_WSTR>(address.c_str()),
      const_cast<RPC_WSTR>(endpoint.c_str()), const_cast<RPC_WSTR>(options.c_str()), &text);
  RPC_BINDING_HANDLE binding = nullptr;
  RPC_STATUS st = RpcBindingFromStringBindingW(text, &binding);
  RpcStringFreeW(&text);
  if (status)
    *status = st;
  return binding;
}

}  // namespace echo
