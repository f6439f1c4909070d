// Serving connection points and enumerators.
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

// Writes a list of objects (after their cookies when there are some), each into the caller's
// connection; an object that cannot be exported ends the list.
void WriteObjectList(Writer& w,
                     const std::vector<IUnknown*>& objects,
                     const std::vector<DWORD>* cookies,
                     Connection* connection) {
  Writer items;
  uint32_t n = 0;
  for (size_t i = 0; i < objects.size(); ++i) {
    Writer item;
    if (cookies)
      item.U32((*cookies)[i]);
    if (!WriteObject(item, objects[i], connection))
      break;
    items.Put(item.bytes().data(), item.size());
    ++n;
  }
  w.Count(n);
  w.Put(items.bytes().data(), items.size());
}

void EmptyList(Writer& w) {
  w.Count(0);
}

// Runs `fn` on the object's interface `I` (asked for by `iid`), or answers why it has none.
template <typename I, typename Fn>
HRESULT WithInterface(IUnknown* object, REFIID iid, Fn&& fn) {
  void* p = nullptr;
  HRESULT hr = object->QueryInterface(iid, &p);
  if (FAILED(hr))
    return hr;
  hr = fn(static_cast<I*>(p));
  static_cast<I*>(p)->Release();
  return hr;
}

template <typename Fn>
HRESULT WithPoint(IUnknown* object, Fn&& fn) {
  return WithInterface<IConnectionPoint>(object, IID_IConnectionPoint, fn);
}

template <typename Fn>
HRESULT WithContainer(IUnknown* object, Fn&& fn) {
  return WithInterface<IConnectionPointContainer>(object, IID_IConnectionPointContainer, fn);
}

template <typename Fn>
HRESULT WithEnum(IUnknown* object, Fn&& fn) {
  return WithInterface<IEnumVARIANT>(object, IID_IEnumVARIANT, fn);
}

// Writes the object a call gave (taking its reference), or the null tail when it gave none or
// cannot be written.
HRESULT WriteResultObject(Writer& w, HRESULT hr, IUnknown* object, Connection* connection) {
  if (FAILED(hr) || !object) {
    NullObjectTail(w);
    return FAILED(hr) ? hr : E_FAIL;
  }
  const bool ok = WriteObject(w, object, connection);
  object->Release();
  if (!ok) {
    w.Clear();
    NullObjectTail(w);
    return E_FAIL;
  }
  return hr;
}

DWORD SEnumConnectionPoints(Writer& out, Request& q) {
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        IEnumConnectionPoints* list = nullptr;
        HRESULT hr = WithContainer(
            object, [&](IConnectionPointContainer* c) { return c->EnumConnectionPoints(&list); });
        std::vector<IUnknown*> points;
        while (SUCCEEDED(hr) && list && points.size() < wire::kMaxFetch) {
          IConnectionPoint* point = nullptr;
          ULONG fetched = 0;
          if (list->Next(1, &point, &fetched) != S_OK || fetched != 1 || !point)
            break;
          points.push_back(point);
        }
        if (list)
          list->Release();
        WriteObjectList(w, points, nullptr, connection);
        for (IUnknown* p : points)
          p->Release();
        return hr;
      },
      EmptyList);
}

DWORD SConnectionInterface(Writer& out, Request& q) {
  auto none = [](Writer& w) {
    IID zero{};
    w.Put(&zero, sizeof(zero));
  };
  return Serve(
      q, out,
      [&](IUnknown* object, Connection*, Writer& w) {
        IID iid{};
        HRESULT hr =
            WithPoint(object, [&](IConnectionPoint* p) { return p->GetConnectionInterface(&iid); });
        w.Put(&iid, sizeof(iid));
        return hr;
      },
      none);
}

DWORD SConnectionPointContainer(Writer& out, Request& q) {
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        IConnectionPointContainer* container = nullptr;
        HRESULT hr = WithPoint(object, [&](IConnectionPoint* p) {
          return p->GetConnectionPointContainer(&container);
        });
        if (FAILED(hr) || !container) {
          NullObjectTail(w);
          return FAILED(hr) ? hr : E_FAIL;
        }
        bool ok = WriteObject(w, container, connection);
        container->Release();
        if (!ok) {
          w.Clear();
          NullObjectTail(w);
          return E_FAIL;
        }
        return hr;
      },
      NullObjectTail);
}

DWORD SEnumConnections(Writer& out, Request& q) {
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        IEnumConnections* list = nullptr;
        HRESULT hr =
            WithPoint(object, [&](IConnectionPoint* p) { return p->EnumConnections(&list); });
        std::vector<IUnknown*> sinks;
        std::vector<DWORD> cookies;
        while (SUCCEEDED(hr) && list && sinks.size() < wire::kMaxFetch) {
          CONNECTDATA item{};
          ULONG fetched = 0;
          if (list->Next(1, &item, &fetched) != S_OK || fetched != 1 || !item.pUnk)
            break;
          sinks.push_back(item.pUnk);
          cookies.push_back(item.dwCookie);
        }
        if (list)
          list->Release();
        WriteObjectList(w, sinks, &cookies, connection);
        for (IUnknown* sink : sinks)
          sink->Release();
        return hr;
      },
      EmptyList);
}

DWORD SEnumNext(Writer& out, Request& q, uint32_t& count) {
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        std::vector<VARIANT> items(count);
        ULONG fetched = 0;
        HRESULT hr = WithEnum(object, [&](IEnumVARIANT* e) {
          return count ? e->Next(count, items.data(), &fetched) : S_OK;
        });
        if (FAILED(hr) || fetched > count)
          fetched = 0;
        w.Count(fetched);
        for (ULONG i = 0; i < fetched; ++i) {
          // An item that cannot travel goes as an empty value.
          Writer item;
          if (wire::WriteValue(item, items[i], Exporter{connection, nullptr})) {
            w.Put(item.bytes().data(), item.size());
          } else {
            VARIANT empty;
            VariantInit(&empty);
            wire::WriteScalar(w, empty);
          }
          VariantClear(&items[i]);
        }
        return hr;
      },
      [](Writer& w) { w.Count(0); });
}

DWORD SEnumSimple(Writer& out, const Request& q, uint32_t value, uint32_t opnum) {
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        if (opnum == wire::kUnadvise) {
          return WithPoint(object, [&](IConnectionPoint* p) { return p->Unadvise(value); });
        }
        if (opnum == wire::kEnumClone) {
          IEnumVARIANT* copy = nullptr;
          HRESULT hr = WithEnum(object, [&](IEnumVARIANT* e) { return e->Clone(&copy); });
          return WriteResultObject(w, hr, copy, connection);
        }
        return WithEnum(object, [&](IEnumVARIANT* e) {
          return opnum == wire::kEnumSkip ? e->Skip(value) : e->Reset();
        });
      },
      opnum == wire::kEnumClone ? std::function<void(Writer&)>(NullObjectTail)
                                : std::function<void(Writer&)>(NoTail));
}

DWORD SEnumSkip(Writer& out, Request& q, uint32_t& count) {
  return SEnumSimple(out, q, count, wire::kEnumSkip);
}
DWORD SEnumReset(Writer& out, Request& q, uint32_t& unused) {
  return SEnumSimple(out, q, unused, wire::kEnumReset);
}
DWORD SEnumClone(Writer& out, Request& q, uint32_t& unused) {
  return SEnumSimple(out, q, unused, wire::kEnumClone);
}
DWORD SUnadvise(Writer& out, Request& q, uint32_t& cookie) {
  return SEnumSimple(out, q, cookie, wire::kUnadvise);
}

DWORD SFindConnectionPoint(Writer& out, Request& q, IID& iid) {
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        IConnectionPoint* point = nullptr;
        HRESULT hr = WithContainer(object, [&](IConnectionPointContainer* c) {
          return c->FindConnectionPoint(iid, &point);
        });
        return WriteResultObject(w, hr, point, connection);
      },
      NullObjectTail);
}

DWORD SAdvise(Writer& out, Request& q, wire::Value& sink) {
  return Serve(
      q, out,
      [&](IUnknown* object, Connection*, Writer& w) {
        DWORD cookie = 0;
        HRESULT hr = WithPoint(object, [&](IConnectionPoint* p) {
          VARIANT v;
          VariantInit(&v);
          HRESULT result = sink.has_object ? Unmarshal(sink, &v) : E_POINTER;
          result = SUCCEEDED(result) ? p->Advise(v.punkVal, &cookie) : CONNECT_E_CANNOTCONNECT;
          VariantClear(&v);
          return result;
        });
        w.U32(cookie);
        return hr;
      },
      [](Writer& w) { w.U32(0); });
}

}  // namespace com::internal
