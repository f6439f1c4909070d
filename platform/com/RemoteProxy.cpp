// Reaching other processes' objects: peers by endpoint, the proxy that forwards calls, and
// turning received references into objects.
#include "platform/com/RemoteProcedures.h"

#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <span>
#include <string>
#include <string_view>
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

// Both the Connect call in GetPeer and the later calls through CallPeer pass this description, so
// they reach the same interface.
const RPC_CLIENT_INTERFACE kClient = {kInterfaceId, 1, 0, nullptr, 0};

// One connected server process. Proxies share it through shared_ptr, so it stays usable for those
// already holding it even after ForgetPeer takes it off the list.
struct Peer {
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  // A peer forgotten because its server went away, or one that lost the race to be listed,
  // gives back its context handle and binding.
  ~Peer() {
    // The context was made from the binding in GetPeer, so it is given back before the binding is
    // freed.
    rpc::FreeClientContext(context);
    if (binding != nullptr)
      RpcBindingFree(&binding);
  }

  std::u16string endpoint;
  RPC_BINDING_HANDLE binding = nullptr;
  rpc::ClientContext* context = nullptr;
  // The context handle the server returned from Connect. It goes at the head of each later
  // request, where the server's Open looks the connection up by it.
  rpc::ContextId id;
};

// Guards the map only. It is not held across a remote call, so a slow server cannot block lookups
// of other endpoints.
std::mutex g_peers_lock;
std::map<std::u16string, std::shared_ptr<Peer>>& Peers() {
  // Allocated once and never freed, so a proxy released late during process exit can still reach
  // the map through ForgetPeer.
  static auto* map = new std::map<std::u16string, std::shared_ptr<Peer>>();
  return *map;
}

// Narrows transport statuses to three results: success, access denied, and RPC_E_DISCONNECTED for
// the rest. A malformed reply (RPC_X_BAD_STUB_DATA) therefore looks to callers like a lost server.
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
  // The pointer is compared as well as the endpoint. If another thread has already reconnected and
  // listed a new peer under the same name, a late failure on the old peer must not remove the new
  // one.
  if (it != Peers().end() && it->second == peer)
    Peers().erase(it);
}

// The HRESULT of a reply that carries nothing else.
HRESULT ResultOnly(DWORD status, rpc::Reply& reply) {
  if (status != RPC_S_OK)
    return StatusToHresult(status);
  // The reply is trusted to hold a result only if the HRESULT reads and Finish accepts the end of
  // the data; otherwise the call counts as disconnected.
  Reader r = reply.MakeReader();
  int32_t hr = 0;
  if (!r.I32(&hr) || r.Finish() != RPC_S_OK)
    return RPC_E_DISCONNECTED;
  return hr;
}

// A reply of an HRESULT and an object: the object in *object when both are there.
HRESULT ObjectReply(DWORD status, rpc::Reply& reply, IUnknown** object) {
  if (status != RPC_S_OK)
    return StatusToHresult(status);
  Reader r = reply.MakeReader();
  int32_t hr = 0;
  wire::Value value;
  if (!r.I32(&hr) || !wire::ReadValue(r, &value) || r.Finish() != RPC_S_OK)
    return RPC_E_DISCONNECTED;
  VARIANT out;
  VariantInit(&out);
  HRESULT uh = Unmarshal(value, &out);
  // The server's own failure wins over an unmarshalling failure, and success without an object
  // becomes E_FAIL. For example, hr = S_OK with a null object returns E_FAIL and leaves *object
  // untouched. On success the reference in out passes to the caller, so out is not cleared.
  if (FAILED(hr) || FAILED(uh) || !out.punkVal) {
    VariantClear(&out);
    return FAILED(hr) ? hr : FAILED(uh) ? uh : E_FAIL;
  }
  *object = out.punkVal;
  return hr;
}

DWORD CallPeer(const std::shared_ptr<Peer>& peer,
               uint32_t opnum,
               const Writer& in,
               rpc::Reply* out) {
  DWORD status = RPC_S_OK;
  // The lambda captures by reference and sets status, so status is meaningful only once CallOut
  // has returned.
  CallOut(
      [&] { status = rpc::Call(rpc::ContextBinding(peer->context), &kClient, opnum, in, out); });
  // Only these two statuses drop the peer from the list. The failed call is not retried; the next
  // GetPeer for the endpoint makes a fresh connection, while existing proxies keep the old peer.
  if (status == RPC_S_SERVER_UNAVAILABLE || status == RPC_S_CALL_FAILED)
    ForgetPeer(peer);
  return status;
}

// Encodes `Proc`'s request from `args` and calls it on `peer`. For procedures whose
// arguments always encode (no values among them).
template <class Proc, class... Params>
DWORD CallProc(const std::shared_ptr<Peer>& peer, rpc::Reply* reply, const Params&... args) {
  Writer w;
  // A request that does not encode is never sent, so the peer stays listed.
  if (!Proc::Encode(w, args...))
    return RPC_X_BAD_STUB_DATA;
  return CallPeer(peer, Proc::kOpnum, w, reply);
}

// Finds the listed peer or connects a new one. Two threads may both miss and both connect; the
// emplace at the end decides which peer is kept, and both callers receive that one.
HRESULT GetPeer(const std::u16string& endpoint, std::shared_ptr<Peer>* out) {
  {
    // The inner block ends the lock before connecting, because Connect is a remote call.
    std::lock_guard<std::mutex> lock(g_peers_lock);
    auto it = Peers().find(endpoint);
    if (it != Peers().end()) {
      *out = it->second;
      return S_OK;
    }
  }
  // An endpoint named "abc" becomes the string binding "ncalrpc:[abc]".
  std::u16string text = u"ncalrpc:[" + endpoint + u"]";
  RPC_BINDING_HANDLE binding = nullptr;
  if (RpcBindingFromStringBindingW(reinterpret_cast<RPC_WSTR>(text.data()), &binding) != RPC_S_OK)
    return RPC_E_DISCONNECTED;
  // A server of another uid is refused before anything is sent to it.
  RpcBindingSetOption(binding, RPC_C_OPT_SERVER_UID, geteuid());
  rpc::Reply reply;
  DWORD status = RPC_S_OK;
  // No peer exists yet, so this goes straight through the binding instead of CallPeer, and a
  // failure has nothing to forget.
  CallOut([&] { status = rpc::Invoke<proc::Connect>(binding, &kClient, &reply); });
  Reader r = reply.MakeReader();
  int32_t hr = 0;
  rpc::ContextId id;
  // A reply that arrived but does not decode is turned into a failed status here, so the single
  // error path below frees the binding for it too.
  if (status == RPC_S_OK && (!r.I32(&hr) || !r.Context(&id) || r.Finish() != RPC_S_OK))
    status = RPC_X_BAD_STUB_DATA;
  if (status != RPC_S_OK || FAILED(hr)) {
    RpcBindingFree(&binding);
    return status != RPC_S_OK ? StatusToHresult(status) : hr;
  }
  // From here the Peer owns the binding, and its destructor cleans up on each later exit.
  auto peer = std::make_shared<Peer>();
  peer->endpoint = endpoint;
  peer->binding = binding;
  peer->id = id;
  peer->context = rpc::NewClientContext(binding, id);
  if (!peer->context)
    return E_OUTOFMEMORY;  // the peer frees the binding
  std::lock_guard<std::mutex> lock(g_peers_lock);
  // emplace leaves an existing entry alone, so a thread that lost the race gets the winner's peer.
  // The lock is declared after peer and so is released first; the losing peer's destructor then
  // runs without the lock held.
  auto [it, inserted] = Peers().emplace(endpoint, peer);
  *out = it->second;
  return S_OK;
}

// Stands in for one object in another process. It implements a fixed set of interfaces and turns
// their methods into requests naming peer_ and id_. Local references are counted here, while the
// server sees a single reference per proxy, given back by the last Release.
class Proxy final : public IDispatch,
                    public IEnumVARIANT,
                    public IConnectionPointContainer,
                    public IConnectionPoint,
                    public ISupportErrorInfo {
 public:
  // Takes over a reference the server already counts for this connection; it does not ask for one.
  // The count starts at zero, so the creator must call AddRef.
  Proxy(std::shared_ptr<Peer> peer, uint64_t id) : peer_(std::move(peer)), id_(id) {}

  ObjectRef Ref() const { return {peer_->endpoint, id_, false}; }
  const std::shared_ptr<Peer>& peer() const { return peer_; }
  uint64_t id() const { return id_; }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    // Answered without a remote call. This is how ShareProxy and DescribeObject tell a proxy from
    // a local object, and they cast back through IDispatch, so the pointer returned here must stay
    // that base.
    if (iid == kIID_Proxy) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    // The table marker is for objects of this process only.
    if (iid == IID_ITableDispatch)
      return E_NOINTERFACE;
    bool dispatch = iid == IID_IDispatch;
    // IUnknown is answered locally; other interfaces are first confirmed by the real object, at
    // the cost of one round trip for each query.
    if (iid != IID_IUnknown) {
      int32_t hr = S_OK;
      rpc::Reply reply;
      DWORD st = Call<proc::QueryInterface>(&reply, iid);
      Reader r = reply.MakeReader();
      if (st != RPC_S_OK)
        return StatusToHresult(st);
      bool dual = false;
      if (!r.I32(&hr) || !r.Bool(&dual) || r.Finish() != RPC_S_OK)
        return RPC_E_DISCONNECTED;
      if (FAILED(hr))
        return hr;
      // dual is true when the server found that the requested interface is the object's IDispatch.
      // The caller then gets this proxy's IDispatch even though the IID is unknown here.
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
    // A local count only. The reference the server took while answering the query was released
    // there at once.
    AddRef();
    return S_OK;
  }
  // Copies of the pointer within this process cost no remote call; the server's count for this
  // proxy does not change.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      // The last local reference gives back the one server reference. The call comes before delete
      // because it needs peer_ and id_, and its result is ignored since the proxy goes away
      // regardless.
      rpc::Reply reply;
      Call<proc::Release>(&reply);
      delete this;
    }
    return left;
  }

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count)
      return E_POINTER;
    // There is no separate query for the count: the object has type information if asking for its
    // identity succeeds. A lost connection therefore reports 0, still with S_OK.
    TypeIdentity identity;
    *count = SUCCEEDED(AskTypeInfo(LOCALE_USER_DEFAULT, &identity)) ? 1 : 0;
    return S_OK;
  }
  // The server names the library and type; the library is loaded here from its registration.
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override {
    if (!info)
      return E_POINTER;
    *info = nullptr;
    // An object offers one type description at most, so only index 0 is valid. This is checked
    // before the remote call.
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
    // The type information is looked up by GUID in the local copy of the library, so later calls
    // on *info do not go to the server.
    HRESULT hr = library->GetTypeInfoOfGuid(identity.type, info);
    library->Release();
    return hr;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!names || !ids)
      return E_POINTER;
    // The first name is the member and the rest are its arguments, hence one more than the
    // argument limit.
    if (count == 0 || count > wire::kMaxArgs + 1)
      return E_INVALIDARG;
    std::vector<std::u16string_view> texts;
    for (UINT i = 0; i < count; ++i) {
      if (!names[i])
        return E_POINTER;
      texts.emplace_back(names[i]);
    }
    rpc::Reply reply;
    DWORD st = Call<proc::GetIdOfName>(&reply, std::span<const std::u16string_view>(texts));
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    uint32_t n = 0;
    // The server sends one id for each name even on failure, so a different count means a broken
    // reply. A failing hr still lets the ids be read, and unknown names come back as
    // DISPID_UNKNOWN.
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
    // A null params is treated as a call without arguments, so the code below can read the counts
    // freely.
    if (!params)
      params = &none;
    if (params->cArgs > wire::kMaxArgs || params->cNamedArgs > params->cArgs)
      return E_INVALIDARG;
    // Collects the references made for objects among the arguments. The server claims them while
    // unmarshalling; what remains afterwards is withdrawn by DropUnclaimed, including when
    // encoding fails halfway.
    PendingRefs pending;
    Writer w;
    uint32_t failed = 0;
    if (!proc::Invoke::Encode(
            w, Target(), member, lcid, flags,
            {params->rgvarg, params->cArgs, Exporter{nullptr, &pending}, &failed},
            std::span<const DISPID>(params->rgdispidNamedArgs, params->cNamedArgs))) {
      DropUnclaimed(pending);
      if (arg_error)
        *arg_error = failed;
      // failed holds the index of the argument that could not be encoded, and nothing has been
      // sent at this point.
      return DISP_E_BADVARTYPE;
    }
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, proc::Invoke::kOpnum, w, &reply);
    // Done before the status is examined, so references are also withdrawn when the call itself
    // failed. By the time a reply is here, the server has finished unmarshalling the arguments.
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
    // The argument index has a meaning only for these two results, so for others the caller's
    // variable is left as it was.
    if (arg_error && (hr == DISP_E_TYPEMISMATCH || hr == DISP_E_PARAMNOTFOUND))
      *arg_error = error_index;
    VARIANT out;
    VariantInit(&out);
    // An unusable result value overrides the member's own HRESULT, since the caller could not
    // receive the value.
    if (HRESULT uh = Unmarshal(value, &out); FAILED(uh))
      return uh;
    if (result) {
      // Whatever the caller's VARIANT held is freed first, so it must have been initialised. The
      // plain struct copy then moves ownership, which is why out is not cleared on this path.
      VariantClear(result);
      *result = out;
    } else {
      VariantClear(&out);
    }
    return hr;
  }

  // IEnumVARIANT
  HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override {
    // A caller asking for more than one item must be able to learn how many arrived; for a single
    // item the return value is enough.
    if (!items || (count > 1 && !fetched))
      return E_POINTER;
    ULONG total = 0;
    HRESULT last = S_OK;
    while (total < count) {
      // Large requests are split into batches. If kMaxFetch were 100, a count of 250 would ask for
      // 100, 100 and 50.
      ULONG ask = count - total < wire::kMaxFetch ? count - total : wire::kMaxFetch;
      rpc::Reply reply;
      DWORD st = Call<proc::EnumNext>(&reply, ask);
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
      // The whole batch is decoded before any item is stored, so a malformed batch adds nothing to
      // total.
      std::vector<wire::Value> values(n);
      bool ok = true;
      for (auto& v : values)
        ok = ok && wire::ReadValue(r, &v);
      if (!ok || r.Finish() != RPC_S_OK) {
        last = RPC_E_DISCONNECTED;
        break;
      }
      for (auto& v : values) {
        // Unmarshal begins by clearing its target, and the caller's array may be uninitialised, so
        // each slot is initialised first.
        VariantInit(&items[total]);
        Unmarshal(v, &items[total]);
        ++total;
      }
      last = hr;
      // S_FALSE marks the end of the sequence and an error ends it as well; only S_OK leads to
      // another batch.
      if (hr != S_OK)
        break;
    }
    // Set even on failure, so the caller knows how many leading items were filled. With count 5
    // and a server that ends after 3, *fetched is 3 and the result is S_FALSE.
    if (fetched)
      *fetched = total;
    if (FAILED(last))
      return last;
    return total == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override { return Simple<proc::EnumSkip>(count); }
  HRESULT Reset() override { return Simple<proc::EnumReset>(0u); }
  HRESULT Clone(IEnumVARIANT** copy) override {
    return ObjectCall<proc::EnumClone>(IID_IEnumVARIANT, copy, 0u);
  }

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (!points)
      return E_POINTER;
    *points = nullptr;
    std::vector<IConnectionPoint*> list;
    // The callback's query adds a reference of its own, which outlives the one ObjectList clears
    // after each item.
    HRESULT hr = ObjectList<proc::EnumConnectionPoints>(false, [&](IUnknown* object, uint32_t) {
      void* p = nullptr;
      HRESULT qi = object->QueryInterface(IID_IConnectionPoint, &p);
      if (SUCCEEDED(qi))
        list.push_back(static_cast<IConnectionPoint*>(p));
      return qi;
    });
    if (SUCCEEDED(hr))
      hr = EnumeratePoints(list, points);
    // These are the list's own references, released whether or not the enumerator was built.
    for (IConnectionPoint* p : list)
      p->Release();
    return hr;
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    return ObjectCall<proc::FindConnectionPoint>(IID_IConnectionPoint, point, iid);
  }

  // IConnectionPoint
  HRESULT GetConnectionInterface(IID* iid) override {
    // *iid is written only when the server reports success.
    if (!iid)
      return E_POINTER;
    rpc::Reply reply;
    DWORD st = Call<proc::ConnectionInterface>(&reply);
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
    return ObjectCall<proc::ConnectionPointContainer>(IID_IConnectionPointContainer, container);
  }
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    if (!cookie)
      return E_POINTER;
    *cookie = 0;
    if (!sink)
      return E_POINTER;
    // The sink is exported like an Invoke argument: the server claims it and gets a proxy back to
    // this process, and an unclaimed reference is dropped after the call.
    PendingRefs pending;
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    // The VARIANT merely borrows sink without AddRef, so it must not be cleared.
    v.punkVal = sink;
    Writer w;
    if (!proc::Advise::Encode(w, Target(), {&v, Exporter{nullptr, &pending}})) {
      DropUnclaimed(pending);
      return CONNECT_E_CANNOTCONNECT;
    }
    rpc::Reply reply;
    DWORD st = CallPeer(peer_, proc::Advise::kOpnum, w, &reply);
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
  HRESULT Unadvise(DWORD cookie) override { return Simple<proc::Unadvise>(cookie); }
  HRESULT EnumConnections(IEnumConnections** connections) override {
    if (!connections)
      return E_POINTER;
    *connections = nullptr;
    std::vector<CONNECTDATA> list;
    HRESULT hr = ObjectList<proc::EnumConnections>(true, [&](IUnknown* object, uint32_t cookie) {
      // ObjectList clears its own reference once the callback returns, so the list needs another;
      // it is released after the enumerator is built.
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
    return Simple<proc::SupportsErrorInfo>(iid);
  }

  // Asks the object's process for a reference that another process can claim.
  HRESULT Share() { return Simple<proc::Share>(); }

  // Appends to *d while decoding, so after a failure d may be partly filled. The order read is the
  // interface name, the members with their parameter names, then the enum values.
  HRESULT Describe(RemoteDescription* d) {
    rpc::Reply reply;
    DWORD st = Call<proc::Describe>(&reply);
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
      // kind is range-checked before the cast below, so only 0, 1 or 2 can become an InvokeKind.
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
  // Private so that Release is the way to destroy a proxy; a stack object or an outside delete
  // does not compile.
  ~Proxy() = default;

  // This proxy's object, which every call but Connect names first.
  Request Target() const { return {peer_->id, id_}; }

  template <class Proc, class... Params>
  DWORD Call(rpc::Reply* reply, const Params&... args) {
    return CallProc<Proc>(peer_, reply, Target(), args...);
  }

  // A call whose reply is an HRESULT alone.
  template <class Proc, class... Params>
  HRESULT Simple(const Params&... args) {
    rpc::Reply reply;
    DWORD st = Call<Proc>(&reply, args...);
    return ResultOnly(st, reply);
  }

  // A call whose reply is an HRESULT and an object, which *out receives as `iid`.
  template <class Proc, class Out, class... Params>
  HRESULT ObjectCall(REFIID iid, Out** out, const Params&... args) {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    rpc::Reply reply;
    IUnknown* object = nullptr;
    // The object arrives holding one reference. The query below obtains the wanted interface with
    // its own reference, and this first one is then released; if the query fails, that release
    // frees the object's proxy.
    HRESULT hr = ObjectReply(Call<Proc>(&reply, args...), reply, &object);
    if (FAILED(hr))
      return hr;
    void* p = nullptr;
    hr = object->QueryInterface(iid, &p);
    object->Release();
    *out = static_cast<Out*>(p);
    return hr;
  }

  // What is needed to find the same type in this process's registered libraries. The field order
  // matches the order SGetTypeInfo writes on the server.
  struct TypeIdentity {
    GUID libid{};
    uint16_t major = 0, minor = 0;
    uint32_t lcid = 0;
    GUID type{};
  };
  HRESULT AskTypeInfo(LCID lcid, TypeIdentity* identity) {
    rpc::Reply reply;
    DWORD st = Call<proc::GetTypeInfo>(&reply, static_cast<uint32_t>(lcid));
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
  template <class Proc, typename Take>
  HRESULT ObjectList(bool cookies, Take&& take) {
    rpc::Reply reply;
    DWORD st = Call<Proc>(&reply);
    if (st != RPC_S_OK)
      return StatusToHresult(st);
    Reader r = reply.MakeReader();
    int32_t hr = 0;
    uint32_t n = 0;
    // The count is bounded before the vector is sized from it.
    if (!r.I32(&hr) || !r.Count(&n, 3) || n > wire::kMaxFetch)
      return RPC_E_DISCONNECTED;
    // The whole list is decoded before the first reference is resolved, so a malformed reply never
    // reaches take.
    std::vector<std::pair<uint32_t, wire::Value>> values(n);
    for (auto& [cookie, value] : values) {
      if ((cookies && !r.U32(&cookie)) || !wire::ReadValue(r, &value))
        return RPC_E_DISCONNECTED;
    }
    if (r.Finish() != RPC_S_OK)
      return RPC_E_DISCONNECTED;
    HRESULT result = hr;
    // The loop goes on after a failure, so later references are still resolved and then released
    // by VariantClear. The first failure is kept: if item 2 of 3 fails, item 3 is unmarshalled but
    // not passed to take. A failing hr from the server skips take altogether.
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

  // Shared ownership keeps the context and binding alive for the final Release.
  std::shared_ptr<Peer> peer_;
  // Meaningful only together with peer_: each process numbers its own exported objects.
  uint64_t id_;
  std::atomic<ULONG> refs_{0};
};

// Prepares a reference to a proxied object for a third process. p must be the pointer
// QueryInterface gave for kIID_Proxy. The peer is returned so that UnshareRemote can later
// withdraw the reference without the proxy.
HRESULT ShareProxy(void* p, ObjectRef* ref, std::shared_ptr<Peer>* peer) {
  auto* proxy = static_cast<Proxy*>(static_cast<IDispatch*>(p));
  // The server must hold the pending reference before the receiver can claim it, so a failure here
  // yields no reference at all.
  if (HRESULT hr = proxy->Share(); FAILED(hr))
    return hr;
  *ref = proxy->Ref();
  ref->claim = true;
  *peer = proxy->peer();
  return S_OK;
}

// Withdraws what ShareProxy arranged. The reply is ignored: S_FALSE just means there was no
// pending reference left to drop.
void UnshareRemote(const std::shared_ptr<Peer>& peer, uint64_t id) {
  rpc::Reply reply;
  CallProc<proc::Unshare>(peer, &reply, Request{peer->id, id});
}

// Turns a received reference into an object: our own object, or a proxy that holds the
// reference (claiming it first when the sender asked for that).
HRESULT ResolveRef(const ObjectRef& ref, IUnknown** out) {
  *out = nullptr;
  // An object of this process is returned directly, so calls on it do not pass through a proxy.
  // LookupExport supplies the reference the caller receives.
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
  // The final Release of a proxy returns one reference held by this connection, so a pending one
  // must first be claimed for the connection. If the claim fails, no proxy is made.
  if (ref.claim) {
    rpc::Reply reply;
    DWORD st = CallProc<proc::Claim>(peer, &reply, Request{peer->id, ref.id});
    if (HRESULT hr = ResultOnly(st, reply); FAILED(hr))
      return hr;
  }
  auto* proxy = new (std::nothrow) Proxy(peer, ref.id);
  if (!proxy)
    return E_OUTOFMEMORY;
  // The count starts at zero; this is the caller's reference. Each resolved reference gets its own
  // proxy, matching one server reference to one proxy.
  proxy->AddRef();
  *out = static_cast<IDispatch*>(proxy);
  return S_OK;
}

// Moves a decoded value into *out, which must be initialised because it is cleared first. value is
// changed: its contents are handed over, so it can be unmarshalled only once.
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
      // The array element takes over the reference and gives it up when the array is cleared.
      value.value.parray->pvData[index].punkVal = object;
    }
    // The references now belong to the array elements, so they must not be resolved a second time.
    value.element_refs.clear();
    if (FAILED(result))
      return result;
    *out = value.value;
    // Resetting the source leaves *out as the single owner of strings and arrays.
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

HRESULT RemoteCreateInstance(const std::u16string& endpoint, REFCLSID clsid, IUnknown** object) {
  *object = nullptr;
  std::shared_ptr<Peer> peer;
  if (HRESULT hr = GetPeer(endpoint, &peer); FAILED(hr))
    return hr;
  rpc::Reply reply;
  // Id 0 names no object, since none exists yet; the server's Open then checks just the caller and
  // the connection.
  DWORD st = CallProc<proc::CreateInstance>(peer, &reply, Request{peer->id, 0}, clsid);
  HRESULT hr = ObjectReply(st, reply, object);
  // Other success codes are reduced to S_OK.
  return FAILED(hr) ? hr : S_OK;
}

}  // namespace com::internal

namespace com {

HRESULT DescribeObject(IUnknown* object, RemoteDescription* d) {
  if (!object || !d)
    return E_POINTER;
  void* p = nullptr;
  // A proxy has no description table in this process, so it asks the server. Other objects must
  // answer the ITableDispatch query, which a proxy refuses.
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
    // Optional parameters are marked in the text itself: an optional parameter Count is listed as
    // "[opt] Count".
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
  // Held until the descriptions have been copied, because iface refers to data reached through the
  // table object.
  table->Release();
  return S_OK;
}

}  // namespace com
