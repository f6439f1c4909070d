#include "platform/com/Remote.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <vector>

#include "platform/com/ConnectionPoint.h"
#include "platform/com/TypeLib.h"
#include "platform/rpc/Runtime.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace com::internal {
namespace {

using rpc::Reader;
using rpc::Writer;
using wire::ObjectRef;

using wire::kInterfaceId;
// Answered by proxies, so that this layer knows its own.
// {8D2C4B7A-1E93-4F60-A5D8-C07B9E3F2A14}
constexpr IID kIID_Proxy = {0x8D2C4B7A,
                            0x1E93,
                            0x4F60,
                            {0xA5, 0xD8, 0xC0, 0x7B, 0x9E, 0x3F, 0x2A, 0x14}};

// ---------------------------------------------------------------- exported objects

struct Entry {
  IUnknown* object = nullptr;  // the identity; one reference per connection ref or pending ref
  std::shared_ptr<Apartment> apartment;
  uint64_t refs = 0;
};

// A client connection's references, kept as the RPC context of its association.
struct Connection {
  std::mutex mutex;
  std::map<uint64_t, uint32_t> refs;
};

std::mutex g_objects_lock;
std::map<uint64_t, Entry>& Objects() {
  static auto* map = new std::map<uint64_t, Entry>();
  return *map;
}
std::map<IUnknown*, uint64_t>& Ids() {
  static auto* map = new std::map<IUnknown*, uint64_t>();
  return *map;
}
std::map<uint64_t, uint32_t>& Pending() {
  static auto* map = new std::map<uint64_t, uint32_t>();
  return *map;
}
uint64_t g_next_id = 0;

std::mutex g_serving_lock;
std::u16string g_endpoint;
std::string g_endpoint_root;  // the machine root whose run folder holds g_endpoint

uint64_t NewId() {
  if (g_next_id == 0) {
    std::random_device device;
    g_next_id = (static_cast<uint64_t>(device()) << 20) | 1;
  }
  return g_next_id++;
}

// Adds one reference to `object` in the export table, giving its id.
uint64_t AddExportRef(IUnknown* object) {
  void* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, &identity)) || !identity)
    return 0;
  auto* unknown = static_cast<IUnknown*>(identity);
  std::lock_guard<std::mutex> lock(g_objects_lock);
  auto it = Ids().find(unknown);
  uint64_t id;
  if (it == Ids().end()) {
    id = NewId();
    Ids()[unknown] = id;
    Entry e;
    e.object = unknown;  // keeps the reference QueryInterface gave
    e.apartment = CurrentApartment();
    e.refs = 1;
    Objects()[id] = e;
  } else {
    id = it->second;
    ++Objects()[id].refs;
    // The table holds one object reference per table reference.
  }
  return id;
}

// Drops one table reference; the object's reference is released in its apartment without
// waiting (a rundown must not wait for a busy apartment).
void DropExportRef(uint64_t id, bool wait) {
  IUnknown* object = nullptr;
  std::shared_ptr<Apartment> apartment;
  {
    std::lock_guard<std::mutex> lock(g_objects_lock);
    auto it = Objects().find(id);
    if (it == Objects().end())
      return;
    object = it->second.object;
    apartment = it->second.apartment;
    if (--it->second.refs == 0) {
      Ids().erase(object);
      Objects().erase(it);
    }
  }
  auto release = [object] { object->Release(); };
  if (wait || !apartment) {
    RunIn(apartment.get(), release);
  } else if (!PostToApartment(ApartmentThread(apartment.get()), release)) {
    release();
  }
}

bool LookupExport(uint64_t id, IUnknown** object, std::shared_ptr<Apartment>* apartment) {
  std::lock_guard<std::mutex> lock(g_objects_lock);
  auto it = Objects().find(id);
  if (it == Objects().end())
    return false;
  *object = it->second.object;
  (*object)->AddRef();
  if (apartment)
    *apartment = it->second.apartment;
  return true;
}

void ConnectionRundown(void* context) {
  auto* connection = static_cast<Connection*>(context);
  std::map<uint64_t, uint32_t> refs;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    refs.swap(connection->refs);
  }
  for (auto& [id, count] : refs) {
    for (uint32_t i = 0; i < count; ++i)
      DropExportRef(id, false);
  }
  delete connection;
}

// Adds a reference for a receiver to claim (a request's object, or a proxy's object shared
// with a third process). False when the object is not exported.
bool AddPendingRef(uint64_t id) {
  std::lock_guard<std::mutex> lock(g_objects_lock);
  auto it = Objects().find(id);
  if (it == Objects().end())
    return false;
  ++it->second.refs;
  it->second.object->AddRef();
  ++Pending()[id];
  return true;
}

// Takes back one reference nobody claimed; false when there is none.
bool DropPendingRef(uint64_t id) {
  {
    std::lock_guard<std::mutex> lock(g_objects_lock);
    auto it = Pending().find(id);
    if (it == Pending().end() || it->second == 0)
      return false;
    if (--it->second == 0)
      Pending().erase(it);
  }
  DropExportRef(id, false);
  return true;
}

struct Peer;

// The references a request hands out: our own objects, and objects of other processes that
// the request passes on through their proxies.
struct PendingRefs {
  std::vector<uint64_t> local;
  std::vector<std::pair<std::shared_ptr<Peer>, uint64_t>> remote;
};

// Asks the process of a proxy's object for a reference a third process may claim.
HRESULT ShareProxy(void* proxy, ObjectRef* ref, std::shared_ptr<Peer>* peer);

// Exporting into a client's connection (replies) or as a pending reference (requests).
struct Exporter {
  Connection* connection = nullptr;
  PendingRefs* pending = nullptr;

  bool operator()(IUnknown* object, ObjectRef* ref) const {
    // A proxy is passed on as the reference it stands for, with a reference of its own for the
    // receiver to claim: its own process resolves it to the object, any other process holds it
    // in its connection to that process.
    void* proxy = nullptr;
    if (SUCCEEDED(object->QueryInterface(kIID_Proxy, &proxy)) && proxy) {
      std::shared_ptr<Peer> peer;
      HRESULT hr = ShareProxy(proxy, ref, &peer);
      static_cast<IDispatch*>(proxy)->Release();
      if (FAILED(hr))
        return false;
      if (pending)
        pending->remote.emplace_back(std::move(peer), ref->id);
      return true;
    }
    std::u16string endpoint = EnsureServing();
    if (endpoint.empty())
      return false;
    uint64_t id = AddExportRef(object);
    if (!id)
      return false;
    ref->endpoint = endpoint;
    ref->id = id;
    if (connection) {
      std::lock_guard<std::mutex> lock(connection->mutex);
      ++connection->refs[id];
      ref->claim = false;
    } else {
      std::lock_guard<std::mutex> lock(g_objects_lock);
      ++Pending()[id];
      pending->local.push_back(id);
      ref->claim = true;
    }
    return true;
  }
};

void UnshareRemote(const std::shared_ptr<Peer>& peer, uint64_t id);

// After a request: references the receiver did not claim are dropped.
void DropUnclaimed(const PendingRefs& pending) {
  for (uint64_t id : pending.local)
    DropPendingRef(id);
  for (const auto& [peer, id] : pending.remote)
    UnshareRemote(peer, id);
}

// ---------------------------------------------------------------- peers and proxies

const RPC_CLIENT_INTERFACE kClient = {kInterfaceId, 1, 0, nullptr, 0};

struct Peer {
  std::u16string endpoint;
  RPC_BINDING_HANDLE binding = nullptr;
  rpc::ClientContext* context = nullptr;
  rpc::ContextId id;
};

std::mutex g_peers_lock;
std::map<std::u16string, std::shared_ptr<Peer>>& Peers() {
  static auto* map = new std::map<std::u16string, std::shared_ptr<Peer>>();
  return *map;
}

HRESULT StatusToHresult(DWORD status) {
  if (status == RPC_S_OK)
    return S_OK;
  if (status == ERROR_ACCESS_DENIED)
    return E_ACCESSDENIED;
  return RPC_E_DISCONNECTED;
}

void ForgetPeer(const std::shared_ptr<Peer>& peer) {
  std::lock_guard<std::mutex> lock(g_peers_lock);
  auto it = Peers().find(peer->endpoint);
  if (it != Peers().end() && it->second == peer)
    Peers().erase(it);
}

DWORD CallPeer(const std::shared_ptr<Peer>& peer,
               uint32_t opnum,
               const Writer& in,
               rpc::Reply* out) {
  DWORD status = RPC_S_OK;
  CallOut(
      [&] { status = rpc::Call(rpc::ContextBinding(peer->context), &kClient, opnum, in, out); });
  if (status == RPC_S_SERVER_UNAVAILABLE || status == RPC_S_CALL_FAILED)
    ForgetPeer(peer);
  return status;
}

HRESULT GetPeer(const std::u16string& endpoint, std::shared_ptr<Peer>* out) {
  {
    std::lock_guard<std::mutex> lock(g_peers_lock);
    auto it = Peers().find(endpoint);
    if (it != Peers().end()) {
      *out = it->second;
      return S_OK;
    }
  }
  std::u16string text = u"ncalrpc:[" + endpoint + u"]";
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcBindingFromStringBindingW(reinterpret_cast<RPC_WSTR>(text.data()), &binding) != RPC_S_OK)
    return RPC_E_DISCONNECTED;
  // A server of another uid is refused before anything is sent to it.
  RpcBindingSetOption(binding, RPC_C_OPT_SERVER_UID, geteuid());
  Writer w;
  rpc::Reply reply;
  DWORD status = RPC_S_OK;
  CallOut([&] { status = rpc::Call(binding, &kClient, wire::kConnect, w, &reply); });
  Reader r = reply.MakeReader();
  int32_t hr = 0;
  rpc::ContextId id;
  if (status == RPC_S_OK && (!r.I32(&hr) || !r.Context(&id) || r.Finish() != RPC_S_OK))
    status = RPC_X_BAD_STUB_DATA;
  if (status != RPC_S_OK || FAILED(hr)) {
    RpcBindingFree(&binding);
    return status != RPC_S_OK ? StatusToHresult(status) : hr;
  }
  auto peer = std::make_shared<Peer>();
  peer->endpoint = endpoint;
  peer->binding = binding;
  peer->id = id;
  peer->context = rpc::NewClientContext(binding, id);
  if (!peer->context) {
    RpcBindingFree(&binding);
    return E_OUTOFMEMORY;
  }
  std::lock_guard<std::mutex> lock(g_peers_lock);
  auto [it, inserted] = Peers().emplace(endpoint, peer);
  *out = it->second;
  return S_OK;
}

HRESULT Unmarshal(wire::Value& value, VARIANT* out);

class Proxy final : public IDispatch,
                    public IEnumVARIANT,
                    public IConnectionPointContainer,
                    public IConnectionPoint,
                    public ISupportErrorInfo {
 public:
  Proxy(std::shared_ptr<Peer> peer, uint64_t id) : peer_(std::move(peer)), id_(id) {}

  ObjectRef Ref() const { return {peer_->endpoint, id_, false}; }
  const std::shared_ptr<Peer>& peer() const { return peer_; }
  uint64_t id() const { return id_; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    if (iid == kIID_Proxy) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    // The table marker is for objects of this process only.
    if (iid == IID_ITableDispatch)
      return E_NOINTERFACE;
    bool dispatch = iid == IID_IDispatch;
    if (iid != IID_IUnknown) {
      Writer w = Begin();
      w.Put(&iid, sizeof(iid));
      int32_t hr = S_OK;
      rpc::Reply reply;
      DWORD st = CallPeer(peer_, wire::kQueryInterface, w, &reply);
      Reader r = reply.MakeReader();
      if (st != RPC_S_OK)
        return StatusToHresult(st);
      bool dual = false;
      if (!r.I32(&hr) || !r.Bool(&dual) || r.Finish() != RPC_S_OK)
        return RPC_E_DISCONNECTED;
      if (FAILED(hr))
        return hr;
      dispatch = dispatch || dual;
    }
    if (iid == IID_IUnknown || dispatch)
      *object = static_cast<IDispatch*>(this);
    else if (iid == IID_IEnumVARIANT)
      *object = static_cast<IEnumVARIANT*>(this);
    else if (iid == IID_IConnectionPointContainer)
      *object = static_cast<IConnectionPointContainer*>(this);
    else if (iid == IID_IConnectionPoint)
      *object = static_cast<IConnectionPoint*>(this);
    else if (iid == IID_ISupportErrorInfo)
      *object = static_cast<ISupportErrorInfo*>(this);
    else
      return E_NOINTERFACE;  // a vtable interface: its calls do not cross processes
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      Writer w = Begin();
      rpc::Reply reply;
      CallPeer(peer_, wire::kRelease, w, &reply);
      delete this;
    }
    return left;
  }

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count)
      return E_POINTER;
    TypeIdentity identity;
    *count = SUCCEEDED(AskTypeInfo(LOCALE_USER_DEFAULT, &identity)) ? 1 : 0;
    return S_OK;
  }
  // The server names the library and type; the library is loaded here from its registration.
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    if (!info)
      return E_POINTER;
    *info = nullptr;
    if (index != 0)
      return DISP_E_BADINDEX;
    TypeIdentity identity;
    if (HRESULT hr = AskTypeInfo(lcid, &identity); FAILED(hr))
      return hr;
    ITypeLib* library = nullptr;
    if (HRESULT hr =
            LoadRegTypeLib(identity.libid, identity.major, identity.minor, identity.lcid, &library);
        FAILED(hr))
      return hr;
    HRESULT hr = library->GetTypeInfoOfGuid(identity.type, info);
    library->Release();
    return hr;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids)
      return E_POINTER;
    if (count == 0 || count > wire::kMaxArgs + 1)
      return E_INVALIDARG;
    Writer w = Begin();
    w.Count(count);
    for (UINT i = 0; i < count; ++i) {
      if (!names[i])
        return E_POINTER;
      w.String(static_cast<const char16_t*>(names[i]));
    }
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, wire::kGetIdOfName, w, &reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    uint32_t n = 0;
    if (!r.I32(&hr) || !r.Count(&n, 4) || n != count)
      return RPC_E_DISCONNECTED;
    for (UINT i = 0; i < count; ++i) {
      int32_t id = DISPID_UNKNOWN;
      if (!r.I32(&id))
        return RPC_E_DISCONNECTED;
      ids[i] = id;
    }
    return r.Finish() == RPC_S_OK ? hr : RPC_E_DISCONNECTED;
  }
  HRESULT Invoke(DISPID member,
                 REFIID,
                 LCID lcid,
                 WORD flags,
                 DISPPARAMS* params,
                 VARIANT* result,
                 EXCEPINFO*,
                 UINT* arg_error) override {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params)
      params = &none;
    if (params->cArgs > wire::kMaxArgs || params->cNamedArgs > params->cArgs)
      return E_INVALIDARG;
    PendingRefs pending;
    Writer w = Begin();
    w.I32(member);
    w.U32(lcid);
    w.U16(flags);
    w.Count(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
      if (!wire::WriteValue(w, params->rgvarg[i], Exporter{nullptr, &pending})) {
        DropUnclaimed(pending);
        if (arg_error)
          *arg_error = i;
        return DISP_E_BADVARTYPE;
      }
    }
    w.Count(params->cNamedArgs);
    for (UINT i = 0; i < params->cNamedArgs; ++i)
      w.I32(params->rgdispidNamedArgs[i]);
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, wire::kInvoke, w, &reply);
    DropUnclaimed(pending);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    uint32_t error_index = 0;
    wire::Value value;
    if (!r.I32(&hr) || !r.U32(&error_index) || !wire::ReadValue(r, &value) ||
        r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    if (arg_error && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND))
      *arg_error = error_index;
    VARIANT out;
    VariantInit(&out);
    if (HRESULT uh = Unmarshal(value, &out); FAILED(uh))
      return uh;
    if (result) {
      VariantClear(result);
      *result = out;
    } else {
      VariantClear(&out);
    }
    return hr;
  }

  // IEnumVARIANT
  HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    if (!items || (count > 1 && !fetched))
      return E_POINTER;
    ULONG total = 0;
    HRESULT last = S_OK;
    while (total < count) {
      ULONG ask = count - total < wire::kMaxFetch ? count - total : wire::kMaxFetch;
      Writer w = Begin();
      w.U32(ask);
      rpc::Reply reply;
      DWORD st = CallPeer(peer_, wire::kEnumNext, w, &reply);
      if (st != RPC_S_OK) {
        last = StatusToHresult(st);
        break;
      }
      Reader r = reply.MakeReader();
      int32_t hr = 0;
      uint32_t n = 0;
      if (!r.I32(&hr) || !r.Count(&n, 2) || n > ask) {
        last = RPC_E_DISCONNECTED;
        break;
      }
      std::vector<wire::Value> values(n);
      bool ok = true;
      for (auto& v : values)
        ok = ok && wire::ReadValue(r, &v);
      if (!ok || r.Finish() != RPC_S_OK) {
        last = RPC_E_DISCONNECTED;
        break;
      }
      for (auto& v : values) {
        VariantInit(&items[total]);
        Unmarshal(v, &items[total]);
        ++total;
      }
      last = hr;
      if (hr != S_OK)
        break;
    }
    if (fetched)
      *fetched = total;
    if (FAILED(last))
      return last;
    return total == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override { return Simple(wire::kEnumSkip, count); }
  HRESULT Reset() override { return Simple(wire::kEnumReset, 0); }
  HRESULT Clone(IEnumVARIANT** copy) override {
    if (!copy)
      return E_POINTER;
    *copy = nullptr;
    IUnknown* object = nullptr;
    Writer extra;
    extra.U32(0);
    HRESULT hr = ObjectCall(wire::kEnumClone, std::move(extra), &object);
    if (FAILED(hr))
      return hr;
    void* e = nullptr;
    hr = object->QueryInterface(IID_IEnumVARIANT, &e);
    object->Release();
    *copy = static_cast<IEnumVARIANT*>(e);
    return hr;
  }

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (!points)
      return E_POINTER;
    *points = nullptr;
    std::vector<IConnectionPoint*> list;
    HRESULT hr = ObjectList(wire::kEnumConnectionPoints, false, [&](IUnknown* object, uint32_t) {
      void* p = nullptr;
      HRESULT qi = object->QueryInterface(IID_IConnectionPoint, &p);
      if (SUCCEEDED(qi))
        list.push_back(static_cast<IConnectionPoint*>(p));
      return qi;
    });
    if (SUCCEEDED(hr))
      hr = EnumeratePoints(list, points);
    for (IConnectionPoint* p : list)
      p->Release();
    return hr;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point)
      return E_POINTER;
    *point = nullptr;
    Writer extra;
    extra.Put(&iid, sizeof(iid));
    IUnknown* object = nullptr;
    HRESULT hr = ObjectCall(wire::kFindConnectionPoint, std::move(extra), &object);
    if (FAILED(hr))
      return hr;
    void* p = nullptr;
    hr = object->QueryInterface(IID_IConnectionPoint, &p);
    object->Release();
    *point = static_cast<IConnectionPoint*>(p);
    return hr;
  }

  // IConnectionPoint
  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid)
      return E_POINTER;
    Writer w = Begin();
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, wire::kConnectionInterface, w, &reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    IID answer{};
    if (!r.I32(&hr) || !r.Get(&answer, sizeof(answer)) || r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    if (SUCCEEDED(hr))
      *iid = answer;
    return hr;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container)
      return E_POINTER;
    *container = nullptr;
    IUnknown* object = nullptr;
    HRESULT hr = ObjectCall(wire::kConnectionPointContainer, Writer(), &object);
    if (FAILED(hr))
      return hr;
    void* c = nullptr;
    hr = object->QueryInterface(IID_IConnectionPointContainer, &c);
    object->Release();
    *container = static_cast<IConnectionPointContainer*>(c);
    return hr;
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    if (!cookie)
      return E_POINTER;
    *cookie = 0;
    if (!sink)
      return E_POINTER;
    PendingRefs pending;
    Writer w = Begin();
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = sink;
    if (!wire::WriteValue(w, v, Exporter{nullptr, &pending})) {
      DropUnclaimed(pending);
      return CONNECT_E_CANNOTCONNECT;
    }
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, wire::kAdvise, w, &reply);
    DropUnclaimed(pending);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    uint32_t c = 0;
    if (!r.I32(&hr) || !r.U32(&c) || r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    *cookie = c;
    return hr;
  }
  HRESULT Unadvise(DWORD cookie) override { return Simple(wire::kUnadvise, cookie); }
  HRESULT EnumConnections(IEnumConnections** connections) override {
    if (!connections)
      return E_POINTER;
    *connections = nullptr;
    std::vector<CONNECTDATA> list;
    HRESULT hr = ObjectList(wire::kEnumConnections, true, [&](IUnknown* object, uint32_t cookie) {
      object->AddRef();
      list.push_back({object, cookie});
      return S_OK;
    });
    if (SUCCEEDED(hr))
      hr = EnumerateConnections(list, connections);
    for (CONNECTDATA& c : list)
      c.pUnk->Release();
    return hr;
  }

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override {
    Writer w = Begin();
    w.Put(&iid, sizeof(iid));
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, wire::kSupportsErrorInfo, w, &reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    if (!r.I32(&hr) || r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    return hr;
  }

  // Asks the object's process for a reference that another process can claim.
  HRESULT Share() {
    Writer w = Begin();
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, wire::kShare, w, &reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    if (!r.I32(&hr) || r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    return hr;
  }

  HRESULT Describe(RemoteDescription* d) {
    Writer w = Begin();
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, wire::kDescribe, w, &reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    if (!r.I32(&hr))
      return RPC_E_DISCONNECTED;
    if (FAILED(hr))
      return hr;
    uint32_t members = 0, values = 0;
    if (!r.RefString(&d->interface_name) || !r.Count(&members, 8))
      return RPC_E_DISCONNECTED;
    for (uint32_t i = 0; i < members; ++i) {
      RemoteMember m;
      uint8_t kind = 0;
      uint32_t params = 0;
      if (!r.I32(&m.dispid) || !r.RefString(&m.name) || !r.U8(&kind) || kind > 2 ||
          !r.Bool(&m.hidden) || !r.Count(&params, 5))
        return RPC_E_DISCONNECTED;
      m.kind = static_cast<InvokeKind>(kind);
      m.params.resize(params);
      for (auto& p : m.params) {
        if (!r.RefString(&p))
          return RPC_E_DISCONNECTED;
      }
      d->members.push_back(std::move(m));
    }
    if (!r.Count(&values, 9))
      return RPC_E_DISCONNECTED;
    for (uint32_t i = 0; i < values; ++i) {
      std::u16string name;
      int32_t value = 0;
      if (!r.RefString(&name) || !r.I32(&value))
        return RPC_E_DISCONNECTED;
      d->enum_values.emplace_back(std::move(name), value);
    }
    return r.Finish() == RPC_S_OK ? S_OK : RPC_E_DISCONNECTED;
  }

 private:
  ~Proxy() = default;

  Writer Begin() const {
    Writer w;
    w.Context(peer_->id);
    w.U64(id_);
    return w;
  }

  HRESULT Simple(uint32_t opnum, uint32_t value) {
    Writer w = Begin();
    w.U32(value);
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, opnum, w, &reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    if (!r.I32(&hr) || r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    return hr;
  }

  // A call whose reply is an HRESULT and an object.
  HRESULT ObjectCall(uint32_t opnum, Writer extra, IUnknown** object) {
    Writer w = Begin();
    w.Put(extra.bytes().data(), extra.size());
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, opnum, w, &reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    wire::Value value;
    if (!r.I32(&hr) || !wire::ReadValue(r, &value) || r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    VARIANT out;
    VariantInit(&out);
    HRESULT uh = Unmarshal(value, &out);
    if (FAILED(hr) || FAILED(uh) || !out.punkVal) {
      VariantClear(&out);
      return FAILED(hr) ? hr : FAILED(uh) ? uh : E_FAIL;
    }
    *object = out.punkVal;
    return hr;
  }

  struct TypeIdentity {
    GUID libid{};
    uint16_t major = 0, minor = 0;
    uint32_t lcid = 0;
    GUID type{};
  };
  HRESULT AskTypeInfo(LCID lcid, TypeIdentity* identity) {
    Writer w = Begin();
    w.U32(lcid);
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, wire::kGetTypeInfo, w, &reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    if (!r.I32(&hr) || !r.Get(&identity->libid, sizeof(GUID)) || !r.U16(&identity->major) ||
        !r.U16(&identity->minor) || !r.U32(&identity->lcid) ||
        !r.Get(&identity->type, sizeof(GUID)) || r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    return hr;
  }

  // A call whose reply is an HRESULT and a list of objects (each after a cookie when
  // `cookies`); `take` sees each resolved object, which it must reference to keep.
  template <typename Take>
  HRESULT ObjectList(uint32_t opnum, bool cookies, Take&& take) {
    Writer w = Begin();
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, opnum, w, &reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    uint32_t n = 0;
    if (!r.I32(&hr) || !r.Count(&n, 3) || n > wire::kMaxFetch)
      return RPC_E_DISCONNECTED;
    std::vector<std::pair<uint32_t, wire::Value>> values(n);
    for (auto& [cookie, value] : values) {
      if ((cookies && !r.U32(&cookie)) || !wire::ReadValue(r, &value))
        return RPC_E_DISCONNECTED;
    }
    if (r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    HRESULT result = hr;
    for (auto& [cookie, value] : values) {
      VARIANT v;
      VariantInit(&v);
      HRESULT uh = Unmarshal(value, &v);
      if (SUCCEEDED(uh) && v.punkVal && SUCCEEDED(result))
        result = take(v.punkVal, cookie);
      else if (SUCCEEDED(result))
        result = FAILED(uh) ? uh : E_FAIL;
      VariantClear(&v);
    }
    return result;
  }

  std::shared_ptr<Peer> peer_;
  uint64_t id_;
  std::atomic<ULONG> refs_{0};
};

HRESULT ShareProxy(void* p, ObjectRef* ref, std::shared_ptr<Peer>* peer) {
  auto* proxy = static_cast<Proxy*>(static_cast<IDispatch*>(p));
  if (HRESULT hr = proxy->Share(); FAILED(hr))
    return hr;
  *ref = proxy->Ref();
  ref->claim = true;
  *peer = proxy->peer();
  return S_OK;
}

void UnshareRemote(const std::shared_ptr<Peer>& peer, uint64_t id) {
  Writer w;
  w.Context(peer->id);
  w.U64(id);
  rpc::Reply reply;
  CallPeer(peer, wire::kUnshare, w, &reply);
}

// Turns a received reference into an object: our own object, or a proxy that holds the
// reference (claiming it first when the sender asked for that).
HRESULT ResolveRef(const ObjectRef& ref, IUnknown** out) {
  *out = nullptr;
  if (ref.endpoint == EnsureServing()) {
    IUnknown* object = nullptr;
    if (!LookupExport(ref.id, &object, nullptr))
      return RPC_E_DISCONNECTED;
    // One of our objects come back through another process: the reference that process had
    // made for its receiver is not needed here.
    if (ref.claim)
      DropPendingRef(ref.id);
    *out = object;
    return S_OK;
  }
  std::shared_ptr<Peer> peer;
  if (HRESULT hr = GetPeer(ref.endpoint, &peer); FAILED(hr))
    return hr;
  if (ref.claim) {
    Writer w;
    w.Context(peer->id);
    w.U64(ref.id);
    rpc::Reply reply;
    DWORD st = CallPeer(peer, wire::kClaim, w, &reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    if (!r.I32(&hr) || r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    if (FAILED(hr))
      return hr;
  }
  auto* proxy = new (std::nothrow) Proxy(peer, ref.id);
  if (!proxy)
    return E_OUTOFMEMORY;
  proxy->AddRef();
  *out = static_cast<IDispatch*>(proxy);
  return S_OK;
}

HRESULT Unmarshal(wire::Value& value, VARIANT* out) {
  VariantClear(out);
  if (!value.has_object) {
    // The objects of an array: every reference is resolved (or claimed) even after a failure,
    // so that none is left pending.
    HRESULT result = S_OK;
    for (auto& [index, ref] : value.element_refs) {
      IUnknown* object = nullptr;
      HRESULT hr = ResolveRef(ref, &object);
      if (FAILED(hr)) {
        result = SUCCEEDED(result) ? hr : result;
        continue;
      }
      value.value.parray->pvData[index].punkVal = object;
    }
    value.element_refs.clear();
    if (FAILED(result))
      return result;
    *out = value.value;
    VariantInit(&value.value);
    return S_OK;
  }
  IUnknown* object = nullptr;
  HRESULT hr = ResolveRef(value.ref, &object);
  if (FAILED(hr))
    return hr;
  out->vt = value.value.vt;
  out->punkVal = object;
  return S_OK;
}

// ---------------------------------------------------------------- serving

// Only the server's own uid on this computer is served.
HRESULT CheckCaller() {
  const rpc::CallerIdentity* caller = rpc::CurrentCallIdentity();
  if (!caller || caller->remote || caller->uid != geteuid())
    return E_ACCESSDENIED;
  if (!caller->computer.empty() &&
      !win::EqualsIgnoreCase(caller->computer, rpc::LocalComputerName()))
    return E_ACCESSDENIED;
  return S_OK;
}

// The connection of the current call, or the test's.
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
  if (id == 0)
    return S_OK;
  {
    std::lock_guard<std::mutex> lock((*connection)->mutex);
    auto it = (*connection)->refs.find(id);
    if (it == (*connection)->refs.end())
      return RPC_E_DISCONNECTED;
  }
  if (!LookupExport(id, object, apartment))
    return RPC_E_DISCONNECTED;
  return S_OK;
}

// The context of the current call's association: the first context the client made.
struct Request {
  rpc::ContextId context;
  uint64_t id = 0;
};

bool ReadHead(Reader& in, Request* request) {
  return in.Context(&request->context) && in.U64(&request->id);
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
  if (FAILED(hr)) {
    out.I32(hr);
    failure_tail(out);
    return RPC_S_OK;
  }
  RunIn(apartment.get(), [&] {
    Writer tail;
    HRESULT result = body(object, connection, tail);
    out.I32(result);
    out.Put(tail.bytes().data(), tail.size());
  });
  if (object)
    object->Release();
  return RPC_S_OK;
}

void NoTail(Writer&) {}
void NullObjectTail(Writer& w) {
  w.U16(VT_UNKNOWN);
  w.Pointer(false);
}

bool WriteObject(Writer& w, IUnknown* object, Connection* connection) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = object;
  return wire::WriteValue(w, v, Exporter{connection, nullptr});
}

DWORD SConnect(Reader& in, Writer& out) {
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  HRESULT hr = t_test_connection ? S_OK : CheckCaller();
  rpc::ContextId id;
  if (SUCCEEDED(hr) && !t_test_connection) {
    auto* connection = new (std::nothrow) Connection();
    if (!connection || rpc::NewContext(connection, ConnectionRundown, &id) != RPC_S_OK) {
      delete connection;
      hr = E_OUTOFMEMORY;
    }
  }
  out.I32(hr);
  out.Context(id);
  return RPC_S_OK;
}

DWORD SRelease(Reader& in, Writer& out) {
  Request q;
  ReadHead(in, &q);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  Connection* connection = nullptr;
  IUnknown* object = nullptr;
  HRESULT hr = Open(&q.context, q.id, &connection, &object, nullptr);
  if (SUCCEEDED(hr) && !object)
    hr = RPC_E_DISCONNECTED;
  if (SUCCEEDED(hr)) {
    object->Release();
    bool held = false;
    {
      std::lock_guard<std::mutex> lock(connection->mutex);
      auto it = connection->refs.find(q.id);
      if (it != connection->refs.end()) {
        held = true;
        if (--it->second == 0)
          connection->refs.erase(it);
      }
    }
    if (held)
      DropExportRef(q.id, true);
  }
  out.I32(hr);
  return RPC_S_OK;
}

DWORD SQueryInterface(Reader& in, Writer& out) {
  Request q;
  IID iid{};
  ReadHead(in, &q);
  in.Get(&iid, sizeof(iid));
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  return Serve(
      q, out,
      [&](IUnknown* object, Connection*, Writer& w) {
        void* p = nullptr;
        HRESULT hr = object->QueryInterface(iid, &p);
        // Whether the interface is the object's IDispatch (a dual interface), which a proxy
        // can stand for.
        bool dispatch = false;
        if (SUCCEEDED(hr) && p) {
          void* d = nullptr;
          if (SUCCEEDED(object->QueryInterface(IID_IDispatch, &d)) && d) {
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

DWORD SSupportsErrorInfo(Reader& in, Writer& out) {
  Request q;
  IID iid{};
  ReadHead(in, &q);
  in.Get(&iid, sizeof(iid));
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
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

DWORD SInvoke(Reader& in, Writer& out) {
  Request q;
  int32_t dispid = 0;
  uint32_t lcid = 0, count = 0, named = 0;
  uint16_t flags = 0;
  ReadHead(in, &q);
  in.I32(&dispid);
  in.U32(&lcid);
  in.U16(&flags);
  std::vector<wire::Value> args;
  if (in.Count(&count, 2) && count <= wire::kMaxArgs) {
    args.resize(count);
    for (auto& a : args) {
      if (!wire::ReadValue(in, &a))
        return RPC_X_BAD_STUB_DATA;
    }
  } else {
    return RPC_X_BAD_STUB_DATA;
  }
  std::vector<DISPID> names;
  if (!in.Count(&named, 4) || named > count)
    return RPC_X_BAD_STUB_DATA;
  names.resize(named);
  for (auto& n : names)
    in.I32(&n);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  auto tail = [](Writer& w) {
    w.U32(0);
    w.U16(VT_EMPTY);
  };
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        std::vector<VARIANT> values(args.size());
        for (auto& v : values)
          VariantInit(&v);
        HRESULT hr = S_OK;
        for (size_t i = 0; i < args.size() && SUCCEEDED(hr); ++i)
          hr = Unmarshal(args[i], &values[i]);
        VARIANT result;
        VariantInit(&result);
        UINT arg_error = 0;
        if (SUCCEEDED(hr)) {
          void* d = nullptr;
          hr = object->QueryInterface(IID_IDispatch, &d);
          if (SUCCEEDED(hr)) {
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

DWORD SGetIdOfName(Reader& in, Writer& out) {
  Request q;
  uint32_t count = 0;
  ReadHead(in, &q);
  // Every name takes at least its pointer byte.
  if (!in.Count(&count, 1) || count == 0 || count > wire::kMaxArgs + 1)
    return RPC_X_BAD_STUB_DATA;
  std::vector<std::u16string> names(count);
  for (auto& name : names) {
    if (!in.RefString(&name) || name.size() > 1024)
      return RPC_X_BAD_STUB_DATA;
  }
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  return Serve(
      q, out,
      [&](IUnknown* object, Connection*, Writer& w) {
        void* d = nullptr;
        std::vector<DISPID> ids(count, DISPID_UNKNOWN);
        HRESULT hr = object->QueryInterface(IID_IDispatch, &d);
        if (SUCCEEDED(hr)) {
          std::vector<LPOLESTR> pointers;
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
DWORD SGetTypeInfo(Reader& in, Writer& out) {
  Request q;
  uint32_t lcid = 0;
  ReadHead(in, &q);
  in.U32(&lcid);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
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
            type = attr->guid;
            info->ReleaseTypeAttr(attr);
            hr = info->GetContainingTypeLib(&library, nullptr);
          }
        } else if (SUCCEEDED(hr)) {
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
        identity(w, lib, type);
        return hr;
      },
      [&](Writer& w) { identity(w, TLIBATTR{}, GUID{}); });
}

// A reference for a third process to claim (the caller passes on its proxy), and taking it
// back when nobody claimed it.
DWORD SShareOrUnshare(Reader& in, Writer& out, bool share) {
  Request q;
  ReadHead(in, &q);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  Connection* connection = nullptr;
  IUnknown* object = nullptr;
  HRESULT hr = Open(&q.context, q.id, &connection, &object, nullptr);
  if (SUCCEEDED(hr) && !object)
    hr = RPC_E_DISCONNECTED;
  if (object)
    object->Release();
  if (SUCCEEDED(hr)) {
    if (share)
      hr = AddPendingRef(q.id) ? S_OK : RPC_E_DISCONNECTED;
    else
      hr = DropPendingRef(q.id) ? S_OK : S_FALSE;
  }
  out.I32(hr);
  return RPC_S_OK;
}

DWORD SShare(Reader& in, Writer& out) {
  return SShareOrUnshare(in, out, true);
}
DWORD SUnshare(Reader& in, Writer& out) {
  return SShareOrUnshare(in, out, false);
}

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

DWORD SEnumConnectionPoints(Reader& in, Writer& out) {
  Request q;
  ReadHead(in, &q);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        void* c = nullptr;
        IEnumConnectionPoints* list = nullptr;
        HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, &c);
        if (SUCCEEDED(hr)) {
          hr = static_cast<IConnectionPointContainer*>(c)->EnumConnectionPoints(&list);
          static_cast<IConnectionPointContainer*>(c)->Release();
        }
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

template <typename Fn>
HRESULT WithPoint(IUnknown* object, Fn&& fn) {
  void* p = nullptr;
  HRESULT hr = object->QueryInterface(IID_IConnectionPoint, &p);
  if (FAILED(hr))
    return hr;
  hr = fn(static_cast<IConnectionPoint*>(p));
  static_cast<IConnectionPoint*>(p)->Release();
  return hr;
}

DWORD SConnectionInterface(Reader& in, Writer& out) {
  Request q;
  ReadHead(in, &q);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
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

DWORD SConnectionPointContainer(Reader& in, Writer& out) {
  Request q;
  ReadHead(in, &q);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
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

DWORD SEnumConnections(Reader& in, Writer& out) {
  Request q;
  ReadHead(in, &q);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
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

template <typename Fn>
HRESULT WithEnum(IUnknown* object, Fn&& fn) {
  void* e = nullptr;
  HRESULT hr = object->QueryInterface(IID_IEnumVARIANT, &e);
  if (FAILED(hr))
    return hr;
  hr = fn(static_cast<IEnumVARIANT*>(e));
  static_cast<IEnumVARIANT*>(e)->Release();
  return hr;
}

DWORD SEnumNext(Reader& in, Writer& out) {
  Request q;
  uint32_t count = 0;
  ReadHead(in, &q);
  in.U32(&count);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  if (count > wire::kMaxFetch)
    return RPC_X_BAD_STUB_DATA;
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

DWORD SEnumSimple(Reader& in, Writer& out, uint32_t opnum) {
  Request q;
  uint32_t value = 0;
  ReadHead(in, &q);
  in.U32(&value);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        if (opnum == wire::kUnadvise) {
          void* p = nullptr;
          HRESULT hr = object->QueryInterface(IID_IConnectionPoint, &p);
          if (FAILED(hr))
            return hr;
          hr = static_cast<IConnectionPoint*>(p)->Unadvise(value);
          static_cast<IConnectionPoint*>(p)->Release();
          return hr;
        }
        if (opnum == wire::kEnumClone) {
          IEnumVARIANT* copy = nullptr;
          HRESULT hr = WithEnum(object, [&](IEnumVARIANT* e) { return e->Clone(&copy); });
          if (FAILED(hr) || !copy) {
            NullObjectTail(w);
            return FAILED(hr) ? hr : E_FAIL;
          }
          bool ok = WriteObject(w, copy, connection);
          copy->Release();
          if (!ok) {
            w.Clear();
            NullObjectTail(w);
            return E_FAIL;
          }
          return hr;
        }
        return WithEnum(object, [&](IEnumVARIANT* e) {
          return opnum == wire::kEnumSkip ? e->Skip(value) : e->Reset();
        });
      },
      opnum == wire::kEnumClone ? std::function<void(Writer&)>(NullObjectTail)
                                : std::function<void(Writer&)>(NoTail));
}

DWORD SEnumSkip(Reader& in, Writer& out) {
  return SEnumSimple(in, out, wire::kEnumSkip);
}
DWORD SEnumReset(Reader& in, Writer& out) {
  return SEnumSimple(in, out, wire::kEnumReset);
}
DWORD SEnumClone(Reader& in, Writer& out) {
  return SEnumSimple(in, out, wire::kEnumClone);
}
DWORD SUnadvise(Reader& in, Writer& out) {
  return SEnumSimple(in, out, wire::kUnadvise);
}

DWORD SFindConnectionPoint(Reader& in, Writer& out) {
  Request q;
  IID iid{};
  ReadHead(in, &q);
  in.Get(&iid, sizeof(iid));
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  return Serve(
      q, out,
      [&](IUnknown* object, Connection* connection, Writer& w) {
        void* c = nullptr;
        HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, &c);
        IConnectionPoint* point = nullptr;
        if (SUCCEEDED(hr)) {
          hr = static_cast<IConnectionPointContainer*>(c)->FindConnectionPoint(iid, &point);
          static_cast<IConnectionPointContainer*>(c)->Release();
        }
        if (FAILED(hr) || !point) {
          NullObjectTail(w);
          return FAILED(hr) ? hr : E_FAIL;
        }
        bool ok = WriteObject(w, point, connection);
        point->Release();
        if (!ok) {
          w.Clear();
          NullObjectTail(w);
          return E_FAIL;
        }
        return hr;
      },
      NullObjectTail);
}

DWORD SAdvise(Reader& in, Writer& out) {
  Request q;
  wire::Value sink;
  ReadHead(in, &q);
  if (!wire::ReadValue(in, &sink))
    return RPC_X_BAD_STUB_DATA;
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  return Serve(
      q, out,
      [&](IUnknown* object, Connection*, Writer& w) {
        DWORD cookie = 0;
        void* p = nullptr;
        HRESULT hr = object->QueryInterface(IID_IConnectionPoint, &p);
        if (SUCCEEDED(hr)) {
          VARIANT v;
          VariantInit(&v);
          hr = sink.has_object ? Unmarshal(sink, &v) : E_POINTER;
          if (SUCCEEDED(hr))
            hr = static_cast<IConnectionPoint*>(p)->Advise(v.punkVal, &cookie);
          else
            hr = CONNECT_E_CANNOTCONNECT;
          VariantClear(&v);
          static_cast<IConnectionPoint*>(p)->Release();
        }
        w.U32(cookie);
        return hr;
      },
      [](Writer& w) { w.U32(0); });
}

DWORD SCreateInstance(Reader& in, Writer& out) {
  Request q;
  CLSID clsid{};
  ReadHead(in, &q);
  in.Get(&clsid, sizeof(clsid));
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  Connection* connection = nullptr;
  IUnknown* none = nullptr;
  HRESULT hr = Open(&q.context, 0, &connection, &none, nullptr);
  IUnknown* factory = nullptr;
  std::shared_ptr<Apartment> apartment;
  if (SUCCEEDED(hr) && !FindClassObject(clsid, &factory, &apartment))
    hr = REGDB_E_CLASSNOTREG;
  if (FAILED(hr)) {
    out.I32(hr);
    NullObjectTail(out);
    return RPC_S_OK;
  }
  RunIn(apartment.get(), [&] {
    void* f = nullptr;
    IUnknown* object = nullptr;
    HRESULT result = factory->QueryInterface(IID_IClassFactory, &f);
    if (SUCCEEDED(result)) {
      void* o = nullptr;
      result = static_cast<IClassFactory*>(f)->CreateInstance(nullptr, IID_IUnknown, &o);
      object = static_cast<IUnknown*>(o);
      static_cast<IClassFactory*>(f)->Release();
    }
    Writer tail;
    if (SUCCEEDED(result) && object && !WriteObject(tail, object, connection))
      result = E_FAIL;
    if (FAILED(result) || !object) {
      tail.Clear();
      NullObjectTail(tail);
      if (SUCCEEDED(result))
        result = E_FAIL;
    }
    if (object)
      object->Release();
    out.I32(result);
    out.Put(tail.bytes().data(), tail.size());
  });
  factory->Release();
  return RPC_S_OK;
}

DWORD SClaim(Reader& in, Writer& out) {
  Request q;
  ReadHead(in, &q);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  Connection* connection = nullptr;
  IUnknown* none = nullptr;
  HRESULT hr = Open(&q.context, 0, &connection, &none, nullptr);
  if (SUCCEEDED(hr)) {
    std::lock_guard<std::mutex> lock(g_objects_lock);
    auto it = Pending().find(q.id);
    if (it == Pending().end()) {
      hr = RPC_E_DISCONNECTED;
    } else {
      if (--it->second == 0)
        Pending().erase(it);
      std::lock_guard<std::mutex> held(connection->mutex);
      ++connection->refs[q.id];
    }
  }
  out.I32(hr);
  return RPC_S_OK;
}

void WriteDescription(Writer& w, const RemoteDescription& d) {
  w.String(std::u16string_view(d.interface_name));
  w.Count(static_cast<uint32_t>(d.members.size()));
  for (const auto& m : d.members) {
    w.I32(m.dispid);
    w.String(std::u16string_view(m.name));
    w.U8(static_cast<uint8_t>(m.kind));
    w.Bool(m.hidden);
    w.Count(static_cast<uint32_t>(m.params.size()));
    for (const auto& p : m.params)
      w.String(std::u16string_view(p));
  }
  w.Count(static_cast<uint32_t>(d.enum_values.size()));
  for (const auto& [name, value] : d.enum_values) {
    w.String(std::u16string_view(name));
    w.I32(value);
  }
}

DWORD SDescribe(Reader& in, Writer& out) {
  Request q;
  ReadHead(in, &q);
  if (DWORD st = in.Finish(); st != RPC_S_OK)
    return st;
  return Serve(
      q, out,
      [&](IUnknown* object, Connection*, Writer& w) {
        RemoteDescription d;
        HRESULT hr = DescribeObject(object, &d);
        if (SUCCEEDED(hr))
          WriteDescription(w, d);
        return hr;
      },
      NoTail);
}

const rpc::Routine kRoutines[wire::kProcedureCount] = {
    SConnect,
    SRelease,
    SQueryInterface,
    SInvoke,
    SGetIdOfName,
    SEnumNext,
    SEnumSkip,
    SEnumReset,
    SEnumClone,
    SFindConnectionPoint,
    SAdvise,
    SUnadvise,
    SCreateInstance,
    SClaim,
    SDescribe,
    SGetTypeInfo,
    SShare,
    SUnshare,
    SEnumConnectionPoints,
    SConnectionInterface,
    SConnectionPointContainer,
    SEnumConnections,
    SSupportsErrorInfo,
};

RPC_SERVER_INTERFACE g_server = {kInterfaceId, 1, 0, kRoutines, wire::kProcedureCount, nullptr};

}  // namespace

// An ncalrpc endpoint lives in one machine root's run folder, and only processes of that root
// reach it. A process whose root changes (a new COM session in a fresh root, as tests do) serves
// a new endpoint there; objects exported through the old one stay reachable from the old root.
std::u16string EnsureServing() {
  std::lock_guard<std::mutex> lock(g_serving_lock);
  const std::string root = win::MachineRoot();
  if (!g_endpoint.empty() && g_endpoint_root == root)
    return g_endpoint;
  std::random_device device;
  std::string text = "com." + std::to_string(getpid()) + "." + std::to_string(device());
  std::u16string endpoint(text.begin(), text.end());
  // The interface record keeps a pointer to its endpoint's name: every name served stays alive.
  static auto* names = new std::vector<std::unique_ptr<std::u16string>>();
  names->push_back(std::make_unique<std::u16string>(endpoint));
  std::u16string& stored = *names->back();
  std::u16string protseq = u"ncalrpc";
  // Owner-only: nobody else may even connect.
  if (RpcServerUseProtseqEpW(reinterpret_cast<RPC_WSTR>(protseq.data()), kRpcMaxCallsPerEndpoint,
                             reinterpret_cast<RPC_WSTR>(stored.data()), nullptr) != RPC_S_OK)
    return {};
  // The interface answers on one endpoint: moving it to the new one waits for calls in progress.
  if (!g_endpoint.empty())
    RpcServerUnregisterIf(&g_server, nullptr, TRUE);
  g_server.Endpoint = reinterpret_cast<const WCHAR*>(stored.c_str());
  if (RpcServerRegisterIf(&g_server, nullptr, nullptr) != RPC_S_OK)
    return {};
  RPC_STATUS st = RpcServerListen(1, kRpcMaxCallsPerEndpoint, TRUE);
  if (st != RPC_S_OK && st != RPC_S_ALREADY_LISTENING)
    return {};
  g_endpoint = endpoint;
  g_endpoint_root = root;
  return g_endpoint;
}

HRESULT RemoteCreateInstance(const std::u16string& endpoint, REFCLSID clsid, IUnknown** object) {
  *object = nullptr;
  std::shared_ptr<Peer> peer;
  if (HRESULT hr = GetPeer(endpoint, &peer); FAILED(hr))
    return hr;
  Writer w;
  w.Context(peer->id);
  w.U64(0);
  w.Put(&clsid, sizeof(clsid));
  rpc::Reply reply;
  DWORD st = CallPeer(peer, wire::kCreateInstance, w, &reply);
  if (st != RPC_S_OK)
    return StatusToHresult(st);
  Reader r = reply.MakeReader();
  int32_t hr = 0;
  wire::Value value;
  if (!r.I32(&hr) || !wire::ReadValue(r, &value) || r.Finish() != RPC_S_OK)
    return RPC_E_DISCONNECTED;
  if (FAILED(hr))
    return hr;
  VARIANT v;
  VariantInit(&v);
  if (HRESULT uh = Unmarshal(value, &v); FAILED(uh))
    return uh;
  if (!v.punkVal)
    return E_FAIL;
  *object = v.punkVal;
  return S_OK;
}

}  // namespace com::internal

namespace com {

HRESULT DescribeObject(IUnknown* object, RemoteDescription* d) {
  if (!object || !d)
    return E_POINTER;
  void* p = nullptr;
  if (SUCCEEDED(object->QueryInterface(internal::kIID_Proxy, &p)) && p) {
    auto* proxy = static_cast<internal::Proxy*>(static_cast<IDispatch*>(p));
    HRESULT hr = proxy->Describe(d);
    proxy->Release();
    return hr;
  }
  if (FAILED(object->QueryInterface(IID_ITableDispatch, &p)) || !p)
    return E_NOINTERFACE;
  auto* table = static_cast<DispatchObject*>(static_cast<IDispatch*>(p));
  const InterfaceDesc& iface = table->Interface();
  d->interface_name = std::u16string(iface.name);
  for (const auto& m : iface.members) {
    RemoteMember r;
    r.dispid = m.dispid;
    r.name = std::u16string(m.name);
    r.kind = m.kind;
    r.hidden = m.hidden;
    for (const auto& param : m.params)
      r.params.push_back((param.optional ? u"[opt] " : u"") + std::u16string(param.name));
    d->members.push_back(std::move(r));
  }
  if (const LibraryDesc* library = table->Library()) {
    for (const auto& e : library->enums) {
      for (const auto& v : e.values)
        d->enum_values.emplace_back(std::u16string(v.name), v.value);
    }
  }
  table->Release();
  return S_OK;
}

DWORD ServeRequestForTest(uint32_t opnum,
                          const uint8_t* data,
                          size_t size,
                          std::vector<uint8_t>* out) {
  if (opnum >= wire::kProcedureCount)
    return RPC_S_PROCNUM_OUT_OF_RANGE;
  static internal::Connection connection;
  internal::t_test_connection = &connection;
  rpc::Reader in(data, size);
  rpc::Writer w;
  DWORD st = internal::kRoutines[opnum](in, w);
  internal::t_test_connection = nullptr;
  out->assign(w.bytes().begin(), w.bytes().end());
  return st;
}

}  // namespace com
