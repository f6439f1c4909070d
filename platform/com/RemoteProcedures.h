// The object procedures as the client and the server see them: the argument shapes of the
// table in Wire.h, one rpc::Procedure per entry (proc::Invoke, proc::Release, ...), the
// server's routines with their decoded arguments, and the client's call. Internal to
// platform/com.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/RemoteInternal.h"
#include "platform/com/Wire.h"
#include "platform/rpc/Procedure.h"

namespace com::internal {

namespace proc {

using rpc::arg::Guid;
using rpc::arg::I32;
using rpc::arg::U16;
using rpc::arg::U32;

// The object a call is for: the caller's connection context, then the object's id there (0
// for none).
struct Target {
  using Value = Request;
  using Param = Request;
  static bool Put(Writer& w, const Param& target) {
    w.Context(target.context);
    w.U64(target.id);
    return true;
  }
  static void Get(Reader& r, Value* target) {
    r.Context(&target->context);
    r.U64(&target->id);
  }
};

// A value that travels: a scalar, a string, an array, or an object the sender exports
// through `exporter`. Sending fails for a value of a type that does not travel.
struct Variant {
  using Value = wire::Value;
  struct Param {
    const VARIANT* value = nullptr;
    Exporter exporter;
  };
  static bool Put(Writer& w, const Param& p) { return wire::WriteValue(w, *p.value, p.exporter); }
  static void Get(Reader& r, Value* value) {
    if (!wire::ReadValue(r, value))
      r.Fail();
  }
};

// A call's arguments: each takes at least its 2-byte type. When one cannot be sent, *failed
// is its index.
struct Arguments : rpc::arg::Array<Variant, wire::kMaxArgs, 2> {
  struct Param {
    const VARIANT* values = nullptr;
    uint32_t count = 0;
    Exporter exporter;
    uint32_t* failed = nullptr;
  };
  static bool Put(Writer& w, const Param& p) {
    w.Count(p.count);
    for (uint32_t i = 0; i < p.count; ++i) {
      if (!wire::WriteValue(w, p.values[i], p.exporter)) {
        *p.failed = i;
        return false;
      }
    }
    return true;
  }
};

// The named arguments' ids.
using DispIds = rpc::arg::Array<I32, wire::kMaxArgs, 4>;
// A member name and its parameters' names; each takes at least its presence byte.
using Names = rpc::arg::Array<rpc::arg::BoundedRefString<1024>, wire::kMaxArgs + 1, 1>;
// How many items an enumerator's Next may fetch at once.
using FetchCount = rpc::arg::Limit<wire::kMaxFetch>;

#define TSL_COM_PROCEDURE(Name, number, ...) \
  using Name = rpc::Procedure<wire::k##Name __VA_OPT__(, ) __VA_ARGS__>;
TSL_COM_PROCEDURES(TSL_COM_PROCEDURE)
#undef TSL_COM_PROCEDURE

}  // namespace proc

// ---- client

DWORD CallPeer(const std::shared_ptr<Peer>& peer,
               uint32_t opnum,
               const Writer& in,
               rpc::Reply* out);

// Encodes `Proc`'s request from `args` and calls it on `peer`. For procedures whose
// arguments always encode (no values among them).
template <class Proc, class... Params>
DWORD CallProc(const std::shared_ptr<Peer>& peer, rpc::Reply* reply, const Params&... args) {
  Writer w;
  if (!Proc::Encode(w, args...))
    return RPC_X_BAD_STUB_DATA;
  return CallPeer(peer, Proc::kOpnum, w, reply);
}

// The HRESULT of a reply that carries nothing else.
HRESULT ResultOnly(DWORD status, rpc::Reply& reply);

// ---- server routines, with their requests decoded (RemoteServe.cpp, RemoteEvents.cpp,
// Remote.cpp)

DWORD SConnect(Writer& out);
DWORD SRelease(Writer& out, const Request& q);
DWORD SQueryInterface(Writer& out, const Request& q, const IID& iid);
DWORD SSupportsErrorInfo(Writer& out, const Request& q, const IID& iid);
DWORD SInvoke(Writer& out,
              const Request& q,
              int32_t dispid,
              uint32_t lcid,
              uint16_t flags,
              std::vector<wire::Value>& args,
              std::vector<DISPID>& named);
DWORD SGetIdOfName(Writer& out, const Request& q, std::vector<std::u16string>& names);
DWORD SGetTypeInfo(Writer& out, const Request& q, uint32_t lcid);
DWORD SShare(Writer& out, const Request& q);
DWORD SUnshare(Writer& out, const Request& q);
DWORD SEnumConnectionPoints(Writer& out, const Request& q);
DWORD SConnectionInterface(Writer& out, const Request& q);
DWORD SConnectionPointContainer(Writer& out, const Request& q);
DWORD SEnumConnections(Writer& out, const Request& q);
DWORD SEnumNext(Writer& out, const Request& q, uint32_t count);
DWORD SEnumSkip(Writer& out, const Request& q, uint32_t count);
DWORD SEnumReset(Writer& out, const Request& q, uint32_t unused);
DWORD SEnumClone(Writer& out, const Request& q, uint32_t unused);
DWORD SUnadvise(Writer& out, const Request& q, uint32_t cookie);
DWORD SFindConnectionPoint(Writer& out, const Request& q, const IID& iid);
DWORD SAdvise(Writer& out, const Request& q, wire::Value& sink);
DWORD SCreateInstance(Writer& out, const Request& q, const CLSID& clsid);
DWORD SClaim(Writer& out, const Request& q);
DWORD SDescribe(Writer& out, const Request& q);

}  // namespace com::internal
