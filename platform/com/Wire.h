// The wire form of automation values and the procedures of the object interface that every
// exporting process serves.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Variant.h"
#include "platform/rpc/Marshal.h"

namespace com::wire {

// The RPC interface of the object procedures.
// {3A6E5D1C-7B0F-4C29-9E84-51D2A7C6B3F0}
inline constexpr GUID kInterfaceId = {0x3A6E5D1C,
                                      0x7B0F,
                                      0x4C29,
                                      {0x9E, 0x84, 0x51, 0xD2, 0xA7, 0xC6, 0xB3, 0xF0}};

// The procedures, described once: name, procedure number and the request's argument shapes
// in wire order (the shapes are in RemoteProcedures.h). The client's requests, the server's
// decoding and its routine table all follow from this list.
#define TSL_COM_PROCEDURES(X)                             \
  X(Connect, 0)                                           \
  X(Release, 1, Target)                                   \
  X(QueryInterface, 2, Target, Guid)                      \
  X(Invoke, 3, Target, I32, U32, U16, Arguments, DispIds) \
  X(GetIdOfName, 4, Target, Names)                        \
  X(EnumNext, 5, Target, FetchCount)                      \
  X(EnumSkip, 6, Target, U32)                             \
  X(EnumReset, 7, Target, U32)                            \
  X(EnumClone, 8, Target, U32)                            \
  X(FindConnectionPoint, 9, Target, Guid)                 \
  X(Advise, 10, Target, Variant)                          \
  X(Unadvise, 11, Target, U32)                            \
  X(CreateInstance, 12, Target, Guid)                     \
  X(Claim, 13, Target)                                    \
  X(Describe, 14, Target)                                 \
  X(GetTypeInfo, 15, Target, U32)                         \
  X(Share, 16, Target)                                    \
  X(Unshare, 17, Target)                                  \
  X(EnumConnectionPoints, 18, Target)                     \
  X(ConnectionInterface, 19, Target)                      \
  X(ConnectionPointContainer, 20, Target)                 \
  X(EnumConnections, 21, Target)                          \
  X(SupportsErrorInfo, 22, Target, Guid)

enum Procedure : uint32_t {
#define TSL_COM_OPNUM(Name, number, ...) k##Name = number,
  TSL_COM_PROCEDURES(TSL_COM_OPNUM)
#undef TSL_COM_OPNUM
};
// NOLINTNEXTLINE(bugprone-macro-parentheses): each expansion adds a term to the sum below.
#define TSL_COM_ONE(...) +1
inline constexpr uint32_t kProcedureCount = 0 TSL_COM_PROCEDURES(TSL_COM_ONE);
#undef TSL_COM_ONE

// Limits on what a request may carry.
inline constexpr uint32_t kMaxArgs = 64;
inline constexpr uint32_t kMaxString = 1 << 20;     // characters
inline constexpr uint32_t kMaxArray = 1 << 16;      // elements
inline constexpr uint32_t kMaxFetch = 1024;         // enumerator items per Next
inline constexpr uint32_t kMaxArrayObjects = 1024;  // objects in one array

// An object as it travels: the endpoint of the process that exports it, its id there, and
// whether the receiver must claim the reference (objects sent in requests) or already holds
// it in its connection (objects sent in replies).
struct ObjectRef {
  std::u16string endpoint;
  uint64_t id = 0;
  bool claim = false;
};

// A value as read from the wire: scalars, strings and arrays in `value`; an object in `ref`
// (value.vt is then VT_DISPATCH or VT_UNKNOWN with a null pointer until it is resolved); the
// objects of an array in `element_refs` (element index and reference; those elements are null
// until resolved).
struct Value {
  VARIANT value;
  bool has_object = false;
  ObjectRef ref;
  std::vector<std::pair<uint32_t, ObjectRef>> element_refs;
  Value() { VariantInit(&value); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  Value(Value&& other) noexcept
      : value(other.value),
        has_object(other.has_object),
        ref(other.ref),
        element_refs(std::move(other.element_refs)) {
    VariantInit(&other.value);
  }
  ~Value() { VariantClear(&value); }
};

// Writes a value; objects, also inside an array, go through `export_object`, which gives their
// reference (false when the object cannot be exported). An array's elements are scalars or
// objects. On false the writer holds part of the value: write into a writer of its own.
template <typename ExportFn>
bool WriteValue(rpc::Writer& w, const VARIANT& v, ExportFn&& export_object);
bool WriteRef(rpc::Writer& w, const ObjectRef& ref);

// Reads a value, checking its type, lengths and counts. False for malformed data.
bool ReadValue(rpc::Reader& r, Value* out);
// An endpoint name as this layer makes them: 1 to 256 of [A-Za-z0-9._-].
bool IsEndpointName(std::u16string_view name);
bool ReadRef(rpc::Reader& r, ObjectRef* ref);

bool WriteScalar(rpc::Writer& w, const VARIANT& v);
// The types that travel by value: empty, null, numbers, booleans, error codes and strings.
bool IsScalarType(VARTYPE vt);

template <typename ExportFn>
bool WriteValue(rpc::Writer& w, const VARIANT& v, ExportFn&& export_object) {
  if (v.vt == (VT_ARRAY | VT_VARIANT) && v.parray) {
    const SAFEARRAY* a = v.parray;
    if (a->cElements > kMaxArray)
      return false;
    uint32_t objects = 0;
    for (ULONG i = 0; i < a->cElements; ++i) {
      const VARTYPE vt = a->pvData[i].vt;
      if (vt == VT_DISPATCH || vt == VT_UNKNOWN)
        ++objects;
      else if (!IsScalarType(vt))
        return false;
    }
    if (objects > kMaxArrayObjects)
      return false;
    w.U16(v.vt);
    w.U32(a->lLbound);
    w.Count(a->cElements);
    for (ULONG i = 0; i < a->cElements; ++i) {
      if (!WriteValue(w, a->pvData[i], export_object))
        return false;
    }
    return true;
  }
  if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
    w.U16(v.vt);
    if (!v.punkVal) {
      w.Pointer(false);
      return true;
    }
    ObjectRef ref;
    if (!export_object(v.punkVal, &ref))
      return false;
    w.Pointer(true);
    return WriteRef(w, ref);
  }
  return WriteScalar(w, v);
}

}  // namespace com::wire
