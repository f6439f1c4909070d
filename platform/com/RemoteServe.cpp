// Serving calls on this process's objects: the caller check, the request prologue and the
// object, dispatch, type-information and sharing routines.
#include "platform/com/RemoteProcedures.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/ConnectionPoint.h"
#include "platform/com/Remote.h"
#include "platform/com/TypeLib.h"
#include "platform/rpc/Runtime.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace com::internal {

// Only the server's own uid on this computer is served.
HRESULT CheckCaller() {
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  // A call without an identity is refused, as are remote callers and other users.
  if (!caller || caller->remote || caller->uid != geteuid())
    return E_ACCESSDENIED;
  // The name is compared without regard to case, and only when the caller's identity carries one.
  if (!caller->computer.empty() &&
      !win::EqualsIgnoreCase(caller->computer, rpc::LocalComputerName()))
    return E_ACCESSDENIED;
  return S_OK;
}

// While set, Open and SConnect on this thread use it instead of checking the caller and looking up
// a context.
thread_local Connection* t_test_connection = nullptr;

// Reads the leading object id of a request and checks the caller and the connection's
// reference. The caller's check comes before any lookup.
HRESULT Open(const rpc::ContextId* context,
             uint64_t id,
             Connection** connection,
             IUnknown** object,
             std::shared_ptr<Apartment>* apartment) {
  if (t_test_connection) {
    *connection = t_test_connection;
  } else {
    if (HRESULT hr = CheckCaller(); FAILED(hr))
      return hr;
    void* c = nullptr;
    if (!context || rpc::LookupContext(*context, &c) != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    *connection = static_cast<Connection*>(c);
  }
  // Success without an object: *object keeps the caller's null, so routines that need an object
  // must test for it themselves.
  if (id == 0)
    return S_OK;
  {
    // An id is accepted only if this connection holds a reference to it, even if the object is
    // exported to others. The lock ends before LookupExport.
    std::lock_guard<std::mutex> lock((*connection)->mutex);
    auto it = (*connection)->refs.find(id);
    if (it == (*connection)->refs.end())
      return RPC_E_DISCONNECTED;
  }
  // On success *object carries a reference that the caller must release.
  if (!LookupExport(id, object, apartment))
    return RPC_E_DISCONNECTED;
  return S_OK;
}

// Serves one request once its arguments are read. `body` runs in the object's apartment and
// writes the reply after the HRESULT.
DWORD Serve(const Request& request,
            Writer& out,
            const std::function<HRESULT(IUnknown*, Connection*, Writer&)>& body,
            const std::function<void(Writer&)>& failure_tail) {
  Connection* connection = nullptr;
  IUnknown* object = nullptr;
  std::shared_ptr<Apartment> apartment;
  HRESULT hr = Open(&request.context, request.id, &connection, &object, &apartment);
  if (SUCCEEDED(hr) && !object)
    hr = RPC_E_DISCONNECTED;  // id 0 names no object
  // The call itself still succeeds: the failure travels as the HRESULT, followed by a tail with
  // the same layout as a normal reply, so the client can decode both alike.
  if (FAILED(hr)) {
    out.I32(hr);
    failure_tail(out);
    return RPC_S_OK;
  }
  RunIn(apartment.get(), [&] {
    // The HRESULT comes first in the reply but is known only after body has run, so body writes to
    // a separate buffer that is appended behind it.
    Writer tail;
    HRESULT result = body(object, connection, tail);
    out.I32(result);
    out.Put(tail.bytes().data(), tail.size());
  });
  // Gives back the reference Open obtained, once the body is finished with the object.
  if (object)
    object->Release();
  return RPC_S_OK;
}

void NoTail(Writer&) {}
// The failure tail for replies that carry an object: an interface value with a null pointer, so
// the client's ReadValue succeeds and ObjectReply can return the server's HRESULT.
void NullObjectTail(Writer& w) {
  w.U16(VT_UNKNOWN);
  w.Pointer(false);
}

bool WriteObject(Writer& w, IUnknown* object, Connection* connection) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  // Borrowed from the caller without AddRef, so v is not cleared. The exporter names the
  // connection, not a pending list, because the receiver is the connected client itself.
  v.punkVal = object;
  return wire::WriteValue(w, v, Exporter{connection, nullptr});
}

DWORD SConnect(Writer& out) {
  HRESULT hr = t_test_connection ? S_OK : CheckCaller();
  rpc::ContextId id;
  if (SUCCEEDED(hr) && !t_test_connection) {
    auto* connection = new (std::nothrow) Connection();
    // Either the allocation or the registration failed; in both cases the context does not own the
    // connection, so it is deleted here. After success, ConnectionRundown is the routine
    // registered for it.
    if (!connection || rpc::NewContext(connection, ConnectionRundown, &id) != RPC_S_OK) {
      delete connection;
      hr = E_OUTOFMEMORY;
    }
  }
  out.I32(hr);
  // Written on failure as well, with a default id, because the client reads the HRESULT and the
  // context together.
  out.Context(id);
  return RPC_S_OK;
}

DWORD SRelease(Writer& out, Request& q) {
  Connection* connection = nullptr;
  IUnknown* object = nullptr;
  HRESULT hr = Open(&q.context, q.id, &connection, &object, nullptr);
  if (SUCCEEDED(hr) && !object)
    hr = RPC_E_DISCONNECTED;
  if (SUCCEEDED(hr)) {
    // This is the temporary reference from Open. It goes first so that it does not keep the object
    // alive past DropExportRef.
    object->Release();
    bool held = false;
    {
      std::lock_guard<std::mutex> lock(connection->mutex);
      // Looked up again because Open released the lock: a second release on the same connection
      // may have removed the entry meanwhile. A count of 2 drops to 1 and stays listed; a count of
      // 1 drops to 0 and is erased.
      auto it = connection->refs.find(q.id);
      if (it != connection->refs.end()) {
        held = true;
        if (--it->second == 0)
          connection->refs.erase(it);
      }
    }
    // Called after the connection's lock is released, and only if this connection really held a
    // reference.
    if (held)
      DropExportRef(q.id, true);
  }
  out.I32(hr);
  return RPC_S_OK;
}

DWORD SQueryInterface(Writer& out, Request& q, IID& iid) {
  return Serve(
      q, out,
      [&](IUnknown* object, Connection*, Writer& w) {
        // The query only probes the object. The pointers obtained are compared and released here,
        // and the client receives the HRESULT and one flag, never a pointer.
        void* p = nullptr;
        HRESULT hr = object->QueryInterface(iid, &p);
        // Whether the interface is the object's IDispatch (a dual interface), which a proxy
        // can stand for.
        bool dispatch = false;
        if (SUCCEEDED(hr) && p) {
          void* d = nullptr;
          if (SUCCEEDED(object->QueryInterface(IID_IDispatch, &d)) && d) {
            // Compared while both references are held, so the two addresses belong to live
            // interfaces.
            dispatch = d == p;
            static_cast<IUnknown*>(d)->Release();
          }
          static_cast<IUnknown*>(p)->Release();
        }
        w.Bool(dispatch);
        return hr;
      },
      [](Writer& w) { w.Bool(false); });
}

DWORD SSupportsErrorInfo(Writer& out, Request& q, IID& iid) {
  return Serve(
      q, out,
      [&](IUnknown* object, Connection*, Writer&) {
        void* p = nullptr;
        HRESULT hr = object->QueryInterface(IID_ISupportErrorInfo, &p);
        if (FAILED(hr))
          return hr;
        hr = static_cast<ISupportErrorInfo*>(p)->InterfaceSupportsErrorInfo(iid);
        static_cast<ISupportErrorInfo*>(p)->Release();
        return hr;
      },
      NoTail);
}

DWORD SInvoke(Writer& out,
              Request& q,
              int32_t& dispid,
              uint32_t& lcid,
              uint16_t& flags,
              std::vector<wire::Value>& args,
              std::vector<DISPID>& names) {
  // Named arguments are a subset of all arguments. A request that breaks this is rejected as
  // malformed, without any reply body.
  if (names.size() > args.size())
    return RPC_X_BAD_STUB_DATA;
  // Same layout as a normal reply: argument index 0, then an empty value.
  auto tail = [](Writer& w) {
    w.U32(0);
    w.U16(VT_EMPTY);
  };
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        std::vector<VARIANT> values(args.size());
        // Initialised up front so that the clean-up loop can clear each entry, even those not
        // reached after a failed Unmarshal.
        for (auto& v : values)
          VariantInit(&v);
        HRESULT hr = S_OK;
        // Runs in the object's apartment and stops at the first failure. References in later
        // arguments stay unclaimed, and the calling proxy withdraws them after the reply.
        for (size_t i = 0; i < args.size() && SUCCEEDED(hr); ++i)
          hr = Unmarshal(args[i], &values[i]);
        VARIANT result;
        VariantInit(&result);
        UINT arg_error = 0;
        if (SUCCEEDED(hr)) {
          void* d = nullptr;
          hr = object->QueryInterface(IID_IDispatch, &d);
          if (SUCCEEDED(hr)) {
            // Points into the vectors, which outlive the call; the arguments stay owned here and
            // are cleared below.
            DISPPARAMS params{values.data(), names.data(), static_cast<UINT>(values.size()),
                              static_cast<UINT>(names.size())};
            hr = static_cast<IDispatch*>(d)->Invoke(dispid, IID_NULL, lcid, flags, &params, &result,
                                                    nullptr, &arg_error);
            static_cast<IDispatch*>(d)->Release();
          }
        }
        for (auto& v : values)
          VariantClear(&v);
        w.U32(arg_error);
        // A failed write may leave part of the value in the buffer, so the tail is started over
        // with an empty value. A member that succeeded then reports DISP_E_BADVARTYPE, while an
        // earlier failure is kept.
        if (!wire::WriteValue(w, result, Exporter{connection, nullptr})) {
          w.Clear();
          w.U32(arg_error);
          w.U16(VT_EMPTY);
          if (SUCCEEDED(hr))
            hr = DISP_E_BADVARTYPE;
        }
        VariantClear(&result);
        return hr;
      },
      tail);
}

DWORD SGetIdOfName(Writer& out, Request& q, std::vector<std::u16string>& names) {
  if (names.empty())
    return RPC_X_BAD_STUB_DATA;
  const auto count = static_cast<uint32_t>(names.size());
  return Serve(
      q, out,
      [&](IUnknown* object, Connection*, Writer& w) {
        void* d = nullptr;
        // Prefilled so that the reply holds count ids even when the object has no IDispatch; the
        // client rejects any other number. Two names would then give the count 2 and
        // DISPID_UNKNOWN twice.
        std::vector<DISPID> ids(count, DISPID_UNKNOWN);
        HRESULT hr = object->QueryInterface(IID_IDispatch, &d);
        if (SUCCEEDED(hr)) {
          std::vector<LPOLESTR> pointers;
          pointers.reserve(names.size());
          // GetIDsOfNames takes writable string pointers; these point into names, which stays
          // unchanged in size during the call.
          for (auto& name : names)
            pointers.push_back(name.data());
          hr = static_cast<IDispatch*>(d)->GetIDsOfNames(IID_NULL, pointers.data(), count, 0,
                                                         ids.data());
          static_cast<IDispatch*>(d)->Release();
        }
        w.Count(count);
        for (DISPID id : ids)
          w.I32(id);
        return hr;
      },
      [count](Writer& w) {
        w.Count(count);
        for (uint32_t i = 0; i < count; ++i)
          w.I32(DISPID_UNKNOWN);
      });
}

// The library (id, version, locale) and type id of an object's type information.
DWORD SGetTypeInfo(Writer& out, Request& q, uint32_t& lcid) {
  // Fixes the order of the fields for success and failure alike; the proxy's AskTypeInfo reads
  // them in exactly this order.
  auto identity = [](Writer& w, const TLIBATTR& lib, const GUID& type) {
    w.Put(&lib.guid, sizeof(GUID));
    w.U16(lib.wMajorVerNum);
    w.U16(lib.wMinorVerNum);
    w.U32(lib.lcid);
    w.Put(&type, sizeof(GUID));
  };
  return Serve(
      q, out,
      [&](IUnknown* object, Connection*, Writer& w) {
        TLIBATTR lib{};
        GUID type{};
        void* d = nullptr;
        ITypeInfo* info = nullptr;
        ITypeLib* library = nullptr;
        HRESULT hr = object->QueryInterface(IID_IDispatch, &d);
        if (SUCCEEDED(hr)) {
          hr = static_cast<IDispatch*>(d)->GetTypeInfo(0, lcid, &info);
          static_cast<IDispatch*>(d)->Release();
        }
        if (SUCCEEDED(hr) && info) {
          TYPEATTR* attr = nullptr;
          hr = info->GetTypeAttr(&attr);
          if (SUCCEEDED(hr)) {
            // Copied before ReleaseTypeAttr, after which attr is no longer valid. The library
            // attributes below are handled the same way.
            type = attr->guid;
            info->ReleaseTypeAttr(attr);
            hr = info->GetContainingTypeLib(&library, nullptr);
          }
        } else if (SUCCEEDED(hr)) {
          // Success without type information cannot be described to the client, so it becomes a
          // failure.
          hr = E_FAIL;
        }
        if (SUCCEEDED(hr) && library) {
          TLIBATTR* attributes = nullptr;
          hr = library->GetLibAttr(&attributes);
          if (SUCCEEDED(hr)) {
            lib = *attributes;
            library->ReleaseTLibAttr(attributes);
          }
        }
        if (library)
          library->Release();
        if (info)
          info->Release();
        // Runs on failure too, sending whatever was gathered, with zeros for the rest, so the
        // reply keeps its size.
        identity(w, lib, type);
        return hr;
      },
      [&](Writer& w) { identity(w, TLIBATTR{}, GUID{}); });
}

// A reference for a third process to claim (the caller passes on its proxy), and taking it
// back when nobody claimed it.
DWORD SShareOrUnshare(Writer& out, const Request& q, bool share) {
  Connection* connection = nullptr;
  IUnknown* object = nullptr;
  HRESULT hr = Open(&q.context, q.id, &connection, &object, nullptr);
  if (SUCCEEDED(hr) && !object)
    hr = RPC_E_DISCONNECTED;
  // The object was needed only to validate the id; the pending reference is recorded by id below.
  if (object)
    object->Release();
  if (SUCCEEDED(hr)) {
    // Sharing fails if no pending reference can be added. Unsharing one that is no longer pending,
    // for instance because it was claimed, is not an error and gives S_FALSE.
    if (share)
      hr = AddPendingRef(q.id) ? S_OK : RPC_E_DISCONNECTED;
    else
      hr = DropPendingRef(q.id) ? S_OK : S_FALSE;
  }
  out.I32(hr);
  return RPC_S_OK;
}

DWORD SShare(Writer& out, Request& q) {
  return SShareOrUnshare(out, q, true);
}
DWORD SUnshare(Writer& out, Request& q) {
  return SShareOrUnshare(out, q, false);
}

}  // namespace com::internal
