// The export table: objects this process serves, by id, with their references per client
// connection and the pending references made for receivers to claim.
#include "platform/com/RemoteInternal.h"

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

struct Entry {
  IUnknown* object = nullptr;  // the identity; one reference per connection ref or pending ref
  std::shared_ptr<Apartment> apartment;
  uint64_t refs = 0;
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

bool Exporter::operator()(IUnknown* object, ObjectRef* ref) const {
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

// After a request: references the receiver did not claim are dropped.
void DropUnclaimed(const PendingRefs& pending) {
  for (uint64_t id : pending.local)
    DropPendingRef(id);
  for (const auto& [peer, id] : pending.remote)
    UnshareRemote(peer, id);
}

}  // namespace com::internal
