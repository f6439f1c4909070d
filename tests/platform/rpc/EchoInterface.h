// A test interface that exercises every marshalled type and runtime feature, with
// hand-written client stubs and server routines, shared by the tests and the helper program.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/rpc/Rpc.h"
#include "platform/rpc/Runtime.h"

namespace echo {

enum Op : uint32_t {
  kEchoInts,
  kEchoStrings,
  kEchoBlock,
  kFillOut,
  kFillOutIgnoringMax,
  kEchoStructs,
  kWhoAmI,
  kCount,
  kOpenContext,
  kUseContext,
  kCloseContext,
  kCallbacks,
  kPark,
  kPassHandle,
  kAsyncDouble,
  kExit,
  kOpenAsCaller,
  kParkAside,
  kOpCount,
};

enum Callback : uint32_t { kSquare, kNested, kCallbackCount };

extern const RPC_SERVER_INTERFACE kServer;  // on every endpoint
extern const RPC_CLIENT_INTERFACE kClient;
extern const GUID kInterfaceId;

// Server-side observations (in the serving process).
extern std::atomic<int> g_invocations;     // routines that ran (after their arguments decoded)
extern std::atomic<int> g_parked;          // calls now parked in kPark
extern std::atomic<int> g_park_cancelled;  // parked calls that ended by cancellation
extern std::atomic<bool> g_park_release;   // lets parked calls return
extern std::atomic<bool> g_async_hold;     // holds kAsyncDouble's reply while set
// What a callback issued after the parked call's client had gone returned, and how long it took.
extern std::atomic<uint32_t> g_departed_callback_status;
extern std::atomic<int64_t> g_departed_callback_us;
std::vector<uint32_t> RundownTags();  // context tags run down so far
void ResetServerState();

// Client-side observations.
extern std::vector<std::thread::id> g_callback_threads;
// The binding the nested callback calls back on.
extern RPC_BINDING_HANDLE g_nested_binding;

struct Ints {
  uint8_t a = 0;
  uint16_t b = 0;
  uint32_t c = 0;
  uint64_t d = 0;
  int64_t e = 0;
  bool operator==(const Ints&) const = default;
};
struct Item {
  uint32_t id = 0;
  std::optional<std::u16string> name;
  std::optional<uint32_t> value;
  bool operator==(const Item&) const = default;
};
struct Who {
  uint32_t uid = 0, gid = 0, pid = 0, session = 0;
  std::u16string computer;
  bool remote = false;
  uint32_t protseq = 0;
  uint32_t attr_pid = 0;
  bool attr_remote = false;
  std::u16string attr_computer;
  uint32_t impersonated_uid = 0;
  bool reverted = false;
  uint32_t local_client_pid = 0;
};

// Client stubs; each returns the call's status.
DWORD EchoInts(RPC_BINDING_HANDLE b, const Ints& in, Ints* out);
DWORD EchoStrings(RPC_BINDING_HANDLE b,
                  const char16_t* unique,
                  const std::u16string& ref,
                  std::optional<std::u16string>* unique_out,
                  std::u16string* ref_out);
DWORD EchoBlock(RPC_BINDING_HANDLE b, const std::vector<uint8_t>& in, std::vector<uint8_t>* out);
DWORD FillOut(RPC_BINDING_HANDLE b, Op op, uint32_t max, uint32_t want, std::vector<uint8_t>* out);
DWORD EchoStructs(RPC_BINDING_HANDLE b, const std::vector<Item>& in, std::vector<Item>* out);
DWORD WhoAmI(RPC_BINDING_HANDLE b, Who* who);
// Reads WhoAmI's reply.
void ReadWho(rpc::Reader& r, Who* who);
DWORD Count(RPC_BINDING_HANDLE b, int* count);
DWORD OpenContext(RPC_BINDING_HANDLE b, uint32_t tag, rpc::ContextId* id);
DWORD UseContext(RPC_BINDING_HANDLE b, const rpc::ContextId& id, uint32_t* tag);
DWORD CloseContext(RPC_BINDING_HANDLE b, const rpc::ContextId& id);
DWORD Callbacks(RPC_BINDING_HANDLE b, uint32_t n, uint64_t* sum);
// kPark, or kParkAside: parked without holding a call slot.
DWORD Park(RPC_BINDING_HANDLE b, uint32_t* released, Op op = kPark);
DWORD PassHandle(RPC_BINDING_HANDLE b,
                 HANDLE h,
                 std::vector<uint8_t>* contents,
                 bool* write_map_failed);
DWORD StartAsyncDouble(PRPC_ASYNC_STATE state, RPC_BINDING_HANDLE b, uint32_t value);
DWORD Exit(RPC_BINDING_HANDLE b);

// What the server saw when it opened `path` for reading: the errno of the open while it
// impersonated the caller, inside a ServerFileRights scope, and after reverting (0 for
// success), with its thread's fsuid while impersonating and after reverting.
struct OpenedAs {
  uint32_t as_caller = 0, set_aside = 0, after_revert = 0;
  uint32_t fsuid_impersonating = 0, fsuid_after = 0;
};
DWORD OpenAsCaller(RPC_BINDING_HANDLE b, const std::string& path, OpenedAs* seen);

// Sends raw argument bytes to an operation, for malformed-data tests.
DWORD Raw(RPC_BINDING_HANDLE b, uint32_t opnum, const rpc::Writer& args, rpc::Reply* reply);

// Binds to protseq:address[endpoint,options].
RPC_BINDING_HANDLE Bind(const std::u16string& protseq,
                        const std::u16string& address,
                        const std::u16string& endpoint,
                        const std::u16string& options = u"",
                        RPC_STATUS* status = nullptr);

}  // namespace echo
