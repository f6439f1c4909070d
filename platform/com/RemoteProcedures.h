// The object procedures as the client and the server see them: the argument shapes of the
// table in Wire.h, one rpc::Procedure per entry (proc::Invoke, proc::Release, ...), and the
// server's routines with their decoded arguments. Internal to platform/com.
#pragma once

#include <cstdint>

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

// Server routines (RemoteServe.cpp, RemoteEvents.cpp, Remote.cpp).

// A routine's type follows from its procedure: it runs with the reply's writer and the
// request's decoded arguments, which it may take over.
template <class Proc>
struct RoutineOf;
template <uint32_t Opnum, class... Shapes>
struct RoutineOf<rpc::Procedure<Opnum, Shapes...>> {
  using Type = DWORD(Writer& out, typename Shapes::Value&...);
};
// Declares SConnect, SRelease, SQueryInterface, ...
#define TSL_COM_ROUTINE(Name, number, ...) RoutineOf<proc::Name>::Type S##Name;
TSL_COM_PROCEDURES(TSL_COM_ROUTINE)
#undef TSL_COM_ROUTINE

}  // namespace com::internal
