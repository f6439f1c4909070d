// Procedures described once: an interface lists each procedure's number and the shapes of its
// request arguments, and the client's request encoding, the server's request decoding and the
// server's dispatch table all follow from that description at compile time.
//
// A shape names one argument's wire form (see Marshal.h), the value a server routine receives
// (`Value`) and what a client passes (`Param`).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/rpc/Marshal.h"
#include "platform/rpc/Rpc.h"
#include "platform/rpc/Runtime.h"
#include "platform/win/Guid.h"

namespace rpc {

namespace arg {

template <class T, void (Writer::*PutFn)(T), bool (Reader::*GetFn)(T*)>
struct Scalar {
  using Value = T;
  using Param = T;
  static bool Put(Writer& w, Param value) {
    (w.*PutFn)(value);
    return true;
  }
  static void Get(Reader& r, Value* value) { (r.*GetFn)(value); }
};

using U16 = Scalar<uint16_t, &Writer::U16, &Reader::U16>;
using U32 = Scalar<uint32_t, &Writer::U32, &Reader::U32>;
using I32 = Scalar<int32_t, &Writer::I32, &Reader::I32>;
using U64 = Scalar<uint64_t, &Writer::U64, &Reader::U64>;
// Pointer-sized integers (cookies): 64 bits on the wire.
using IntPtr = Scalar<uint64_t, &Writer::IntPtr, &Reader::IntPtr>;
// An out buffer's maximum, which the server checks against the frame limit.
using OutMax = Scalar<uint32_t, &Writer::OutMax, &Reader::OutMax>;

// A reference string: always present.
struct RefString {
  using Value = std::u16string;
  using Param = std::u16string_view;
  static bool Put(Writer& w, Param text) {
    w.String(text);
    return true;
  }
  static void Get(Reader& r, Value* text) { r.RefString(text); }
};

// A reference string of at most `MaxChars` characters; a longer one is bad data.
template <uint32_t MaxChars>
struct BoundedRefString {
  using Value = std::u16string;
  using Param = std::u16string_view;
  static bool Put(Writer& w, Param text) {
    w.String(text);
    return true;
  }
  static void Get(Reader& r, Value* text) {
    if (r.RefString(text) && text->size() > MaxChars)
      r.Fail();
  }
};

// A 32-bit count of at most `Max`; a larger one is bad data.
template <uint32_t Max>
struct Limit {
  using Value = uint32_t;
  using Param = uint32_t;
  static bool Put(Writer& w, Param value) {
    w.U32(value);
    return true;
  }
  static void Get(Reader& r, Value* value) {
    if (r.U32(value) && *value > Max)
      r.Fail();
  }
};

// A GUID as its 16 bytes in memory order.
struct Guid {
  using Value = GUID;
  using Param = GUID;
  static bool Put(Writer& w, const Param& id) {
    w.Put(&id, sizeof(id));
    return true;
  }
  static void Get(Reader& r, Value* id) { r.Get(id, sizeof(*id)); }
};

// A conformant array of at most `Max` elements of shape `Element`, each taking at least
// `MinBytes` on the wire: a count the remaining bytes cannot hold, or above `Max`, is bad data
// before anything is allocated. Reading stops at the first bad element.
template <class Element, uint32_t Max, size_t MinBytes>
struct Array {
  using Value = std::vector<typename Element::Value>;
  using Param = std::span<const typename Element::Param>;
  static bool Put(Writer& w, Param items) {
    w.Count(static_cast<uint32_t>(items.size()));
    for (const auto& item : items) {
      if (!Element::Put(w, item))
        return false;
    }
    return true;
  }
  static void Get(Reader& r, Value* items) {
    uint32_t count = 0;
    if (!r.Count(&count, MinBytes))
      return;
    if (count > Max) {
      r.Fail();
      return;
    }
    items->resize(count);
    for (auto& item : *items) {
      Element::Get(r, &item);
      if (!r.ok())
        return;
    }
  }
};

// A unique string: a null Param sends it absent.
struct String {
  struct Value {
    std::u16string text;
    bool present = false;
    const char16_t* get() const { return present ? text.c_str() : nullptr; }
  };
  using Param = const char16_t*;
  static bool Put(Writer& w, Param text) {
    w.String(text);
    return true;
  }
  static void Get(Reader& r, Value* v) { r.String(&v->text, &v->present); }
};

// Bytes a client sends from its own memory.
struct Bytes {
  const void* data = nullptr;
  size_t size = 0;
};

// A byte block of at most `Max` bytes.
template <uint32_t Max>
struct Block {
  using Value = std::vector<uint8_t>;
  using Param = Bytes;
  static bool Put(Writer& w, Param bytes) {
    w.Block(bytes.data, bytes.size);
    return true;
  }
  static void Get(Reader& r, Value* bytes) { r.Block(bytes, Max); }
};

// A byte block of at most `Max` bytes, left in the request's bytes, which outlive the routine.
template <uint32_t Max>
struct BlockView {
  struct Value {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
  };
  using Param = Bytes;
  static bool Put(Writer& w, Param bytes) {
    w.Block(bytes.data, bytes.size);
    return true;
  }
  static void Get(Reader& r, Value* v) { r.BlockView(&v->data, &v->size, Max); }
};

struct Context {
  using Value = ContextId;
  using Param = ContextId;
  static bool Put(Writer& w, const Param& id) {
    w.Context(id);
    return true;
  }
  static void Get(Reader& r, Value* id) { r.Context(id); }
};

// A handle that a server routine owns once received: closed unless the routine takes it.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_)
      CloseHandle(handle_);
  }
  HANDLE* put() { return &handle_; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

// A unique pointer to a handle: a presence byte, then the handle when present. Sending fails
// for a handle that has no descriptor.
struct OptionalHandle {
  using Value = OwnedHandle;
  using Param = HANDLE;
  static bool Put(Writer& w, Param handle) {
    w.Pointer(handle != nullptr);
    return !handle || w.Handle(handle);
  }
  static void Get(Reader& r, Value* handle) {
    bool present = false;
    if (r.Pointer(&present) && present)
      r.Handle(handle->put());
  }
};

}  // namespace arg

// One procedure: its number and its request's argument shapes, in wire order.
template <uint32_t Opnum, class... Shapes>
struct Procedure {
  static constexpr uint32_t kOpnum = Opnum;
  using Values = std::tuple<typename Shapes::Value...>;

  // False when an argument cannot be sent (a handle without a descriptor).
  static bool Encode(Writer& w, const typename Shapes::Param&... args) {
    return (Shapes::Put(w, args) && ...);
  }
  // Reads every argument; RPC_X_BAD_STUB_DATA unless all of them were whole and nothing is
  // left over.
  static DWORD Decode(Reader& r, Values* values) {
    std::apply([&r](auto&... v) { (Shapes::Get(r, &v), ...); }, *values);
    return r.Finish();
  }
};

// Decodes a request of `Proc` and, when it is whole, runs `body(values...)`.
template <class Proc, class Body>
DWORD WithArguments(Reader& in, Body&& body) {
  typename Proc::Values values;
  if (DWORD st = Proc::Decode(in, &values); st != RPC_S_OK)
    return st;
  return std::apply(std::forward<Body>(body), values);
}

// The prologue every served procedure shares: decode the request; ask `Admit` for the
// interface's handler table (it may refuse, setting the status); refuse a procedure whose
// handler `Member` is not set; then run `Body(out, handlers, values...)`.
template <class Proc, auto Admit, auto Member, auto Body>
DWORD Serve(Reader& in, Writer& out) {
  return WithArguments<Proc>(in, [&out](auto&... values) -> DWORD {
    DWORD refused = RPC_S_CALL_FAILED;
    const auto* handlers = Admit(&refused);
    if (!handlers || !(handlers->*Member))
      return refused;
    return Body(out, *handlers, values...);
  });
}

// A server routine for an interface without a handler table: decode the request, then run
// `Body(out, values...)`.
template <class Proc, auto Body>
DWORD Dispatch(Reader& in, Writer& out) {
  return WithArguments<Proc>(in, [&out](auto&... values) -> DWORD { return Body(out, values...); });
}

// A dispatch table indexed by procedure number, built from (number, routine) pairs; numbers
// the interface leaves unused stay null.
struct RoutineEntry {
  uint32_t opnum;
  Routine routine;
};
template <size_t Count, size_t N>
constexpr std::array<Routine, Count> RoutineTable(const RoutineEntry (&entries)[N]) {
  std::array<Routine, Count> table{};
  for (const RoutineEntry& e : entries) {
    if (e.opnum >= Count || table[e.opnum])
      throw "procedure number out of range or used twice";
    table[e.opnum] = e.routine;
  }
  return table;
}

// Client side: encodes `Proc`'s request from `args` and calls it. ERROR_INVALID_HANDLE when
// an argument cannot be sent.
template <class Proc, class... Params>
DWORD Invoke(RPC_BINDING_HANDLE binding,
             const RPC_CLIENT_INTERFACE* iface,
             Reply* reply,
             const Params&... args) {
  Writer w;
  if (!Proc::Encode(w, args...))
    return ERROR_INVALID_HANDLE;
  return Call(binding, iface, Proc::kOpnum, w, reply);
}

// Calls `Proc`, whose reply is a 32-bit result alone; *result is 0 unless the call and its
// reply were whole.
template <class Proc, class... Params>
DWORD InvokeLong(RPC_BINDING_HANDLE binding,
                 const RPC_CLIENT_INTERFACE* iface,
                 long* result,
                 const Params&... args) {
  *result = 0;
  Reply reply;
  if (DWORD st = Invoke<Proc>(binding, iface, &reply, args...); st != RPC_S_OK)
    return st;
  Reader r = reply.MakeReader();
  int32_t value = 0;
  if (!r.I32(&value) || r.Finish() != RPC_S_OK)
    return RPC_X_BAD_STUB_DATA;
  *result = value;
  return RPC_S_OK;
}

// Copies UTF-16 text that arrived as an out block into `buffer` (`length` characters with the
// terminator); the text is cut to fit.
inline void CopyOutText(const std::vector<uint8_t>& bytes, char16_t* buffer, uint32_t length) {
  if (!buffer || !length)
    return;
  size_t chars = std::min<size_t>(bytes.size() / 2, length - 1);
  for (size_t i = 0; i < chars; ++i)
    buffer[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  buffer[chars] = u'\0';
}

// Replies a 32-bit result and the terminated text in `buffer`, of at most `length` characters,
// as an out block.
inline void PutOutText(Writer& out, int32_t result, const char16_t* buffer, size_t length) {
  out.I32(result);
  size_t chars = 0;
  while (chars < length && buffer[chars])
    ++chars;
  out.Block(buffer, chars * sizeof(char16_t));
}

}  // namespace rpc
