// What the files of the cross-process layer share: the export table and its references, the
// exporter that writes objects into requests and replies, the peers reached through proxies,
// and the serving helpers of the routines. Internal to platform/com.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/Wire.h"
#include "platform/rpc/Runtime.h"

namespace com::internal {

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

// ---- exported objects (RemoteObjects.cpp)

// A client connection's references, kept as the RPC context of its association.
struct Connection {
  std::mutex mutex;
  std::map<uint64_t, uint32_t> refs;
};

extern std::mutex g_objects_lock;
// Pending references by object id: made for a receiver to claim.
std::map<uint64_t, uint32_t>& Pending();

// Adds one reference to `object` in the export table, giving its id (0 on failure).
uint64_t AddExportRef(IUnknown* object);
// Drops one table reference; `wait` releases the object in its apartment before returning.
void DropExportRef(uint64_t id, bool wait);
bool LookupExport(uint64_t id, IUnknown** object, std::shared_ptr<Apartment>* apartment);
void ConnectionRundown(void* context);
bool AddPendingRef(uint64_t id);
bool DropPendingRef(uint64_t id);

struct Peer;

// The references a request hands out: our own objects, and objects of other processes that
// the request passes on through their proxies.
struct PendingRefs {
  std::vector<uint64_t> local;
  std::vector<std::pair<std::shared_ptr<Peer>, uint64_t>> remote;
};

// Exporting into a client's connection (replies) or as a pending reference (requests).
struct Exporter {
  Connection* connection = nullptr;
  PendingRefs* pending = nullptr;

  bool operator()(IUnknown* object, ObjectRef* ref) const;
};

// After a request: references the receiver did not claim are dropped.
void DropUnclaimed(const PendingRefs& pending);

// ---- peers and proxies (RemoteProxy.cpp)

// Asks the process of a proxy's object for a reference a third process may claim.
HRESULT ShareProxy(void* proxy, ObjectRef* ref, std::shared_ptr<Peer>* peer);
void UnshareRemote(const std::shared_ptr<Peer>& peer, uint64_t id);
// Turns a received reference into an object: our own, or a proxy holding the reference.
HRESULT ResolveRef(const ObjectRef& ref, IUnknown** out);
HRESULT Unmarshal(wire::Value& value, VARIANT* out);

// ---- serving (RemoteServe.cpp; the routines are declared in RemoteProcedures.h, their
// table is in Remote.cpp)

// The context of the current call's association: the first context the client made.
struct Request {
  rpc::ContextId context;
  uint64_t id = 0;
};

// The connection of the current call, or the test's.
extern thread_local Connection* t_test_connection;

HRESULT CheckCaller();
HRESULT Open(const rpc::ContextId* context,
             uint64_t id,
             Connection** connection,
             IUnknown** object,
             std::shared_ptr<Apartment>* apartment);
DWORD Serve(const Request& request,
            Writer& out,
            const std::function<HRESULT(IUnknown*, Connection*, Writer&)>& body,
            const std::function<void(Writer&)>& failure_tail);
void NoTail(Writer&);
void NullObjectTail(Writer& w);
bool WriteObject(Writer& w, IUnknown* object, Connection* connection);

}  // namespace com::internal
