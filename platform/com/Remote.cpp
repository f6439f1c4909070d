// The endpoint this process serves its objects on, and the table of its routines.
#include "platform/com/Remote.h"

#include <unistd.h>

#include <array>
#include <mutex>
#include <random>
#include <string>

#include "platform/com/RemoteProcedures.h"
#include "platform/rpc/Procedure.h"
#include "platform/win/MachineRoot.h"

namespace com::internal {

DWORD SCreateInstance(Writer& out, Request& q, CLSID& clsid) {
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

DWORD SClaim(Writer& out, Request& q) {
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

namespace {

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

}  // namespace

DWORD SDescribe(Writer& out, Request& q) {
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

namespace {

// Each routine decodes its request by the procedure's shapes, then runs with the arguments; a
// number used twice or out of range fails the build.
constexpr rpc::RoutineEntry kRoutineEntries[] = {
#define TSL_COM_ROUTINE(Name, number, ...) {wire::k##Name, rpc::Dispatch<proc::Name, S##Name>},
    TSL_COM_PROCEDURES(TSL_COM_ROUTINE)
#undef TSL_COM_ROUTINE
};
constexpr std::array<rpc::Routine, wire::kProcedureCount> kRoutines =
    rpc::RoutineTable<wire::kProcedureCount>(kRoutineEntries);

RPC_SERVER_INTERFACE g_server = {kInterfaceId,          1,      0, kRoutines.data(),
                                 wire::kProcedureCount, nullptr};

std::mutex g_serving_lock;
std::u16string g_endpoint;
std::string g_endpoint_root;  // the machine root whose run folder holds g_endpoint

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

}  // namespace com::internal

namespace com {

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
