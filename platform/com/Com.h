// Apartments, activation and calls across processes.
//
// A thread joins COM with CoInitializeEx: as a single-threaded apartment (STA) its objects are
// called only on that thread, which must pump its apartment (ApartmentEvent, RunApartmentWork)
// while it waits; in the multithreaded apartment calls run on the RPC threads directly.
//
// Objects cross processes as (endpoint, object id): each exporting process serves one
// owner-only ncalrpc endpoint; a client holds its references per connection, and they die with
// the connection. Only callers of the server's own uid on this computer are served (every
// other call gets E_ACCESSDENIED before any object is looked up), and a client refuses a
// server of another uid. Proxies answer IDispatch (and the dual interface ids the object
// has), IEnumVARIANT, IConnectionPointContainer and IConnectionPoint; vtable calls of other
// interfaces do not cross processes.
//
// In-process activation loads the class's InprocServer32 module and calls its exported
// `extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID, void**)`.
//
// Local-server activation: CoRegisterClassObject leaves an owner-only record per (CLSID, uid,
// session, pid) in the root's run folder; CoCreateInstance takes the oldest live record of the
// caller's uid and session, else starts the class's LocalServer32 program with "-Embedding"
// and waits up to 30 s for its record.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/com/Object.h"

enum COINIT : DWORD { COINIT_MULTITHREADED = 0x0, COINIT_APARTMENTTHREADED = 0x2 };
enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_SERVER = 0x15,
  CLSCTX_ALL = 0x17
};
enum REGCLS : DWORD { REGCLS_SINGLEUSE = 0, REGCLS_MULTIPLEUSE = 1 };

// S_FALSE when the thread had joined already with the same model; RPC_E_CHANGED_MODE with
// another.
HRESULT CoInitializeEx(void* reserved, DWORD model);
void CoUninitialize();
// The ProgID's CLSID below HKEY_CLASSES_ROOT, following CurVer once when it names no CLSID
// itself. REGDB_E_CLASSNOTREG when neither does.
HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid);
HRESULT CoRegisterClassObject(REFCLSID clsid,
                              IUnknown* factory,
                              DWORD context,
                              DWORD flags,
                              DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
// Class objects registered in this process are used directly; otherwise, as `context` allows,
// the InprocServer32 module is loaded (once; it stays loaded) and asked through its exported
// `DllGetClassObject` (CO_E_DLLNOTFOUND when it does not load, CO_E_ERRORINDLL without that
// export), then a local server is reached (CO_E_SERVER_EXEC_FAILURE when it could not be
// started or did not register in time). REGDB_E_CLASSNOTREG when no server is registered.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
// The class object, found as CoCreateInstance finds servers; a local server's class object is
// a stand-in of this process whose instances come from the running (or started) server.
HRESULT CoGetClassObject(REFCLSID clsid,
                         DWORD context,
                         void* server_info,
                         REFIID iid,
                         void** object);

namespace com {

// The current STA thread's event, set whenever a call for it is queued; null outside an STA.
HANDLE ApartmentEvent();
// Runs the calls queued for the current STA thread; the number run.
size_t RunApartmentWork();
// Queues `work` to run in the apartment of thread `thread_id` (an STA of this process) without
// waiting. False when that thread is not an STA.
bool PostToApartment(DWORD thread_id, std::function<void()> work);

// The wire form of requests, for tests and the fuzzer: decodes and serves one request of
// procedure `opnum` as the server would, answering into `out`. RPC_X_BAD_STUB_DATA for
// malformed bytes.
DWORD ServeRequestForTest(uint32_t opnum,
                          const uint8_t* data,
                          size_t size,
                          std::vector<uint8_t>* out);

// The description of a remote (or local table-driven) object's interface, as the wire carries it.
struct RemoteMember {
  DISPID dispid = 0;
  std::u16string name;
  InvokeKind kind = InvokeKind::kMethod;
  std::vector<std::u16string> params;  // names, with "[opt]" before optional ones
  bool hidden = false;
};
struct RemoteDescription {
  std::u16string interface_name;
  std::vector<RemoteMember> members;
  std::vector<std::pair<std::u16string, LONG>> enum_values;
};
HRESULT DescribeObject(IUnknown* object, RemoteDescription* description);

// Calls members of an IDispatch by name or dispid. Arguments are given in declared order.
class DispatchDriver {
 public:
  explicit DispatchDriver(IDispatch* object);  // takes a reference
  ~DispatchDriver();
  DispatchDriver(const DispatchDriver&) = delete;
  DispatchDriver& operator=(const DispatchDriver&) = delete;

  HRESULT GetId(std::u16string_view name, DISPID* id);
  HRESULT Get(std::u16string_view name, const std::vector<VARIANT>& args, VARIANT* result);
  HRESULT Put(std::u16string_view name, const std::vector<VARIANT>& args, const VARIANT& value);
  HRESULT Call(std::u16string_view name, const std::vector<VARIANT>& args, VARIANT* result);
  // Call with positional `args` followed by arguments `named` by their parameters' names
  // (in any order). DISP_E_UNKNOWNNAME when the member or a parameter name is not known.
  HRESULT CallNamed(std::u16string_view name,
                    const std::vector<VARIANT>& args,
                    const std::vector<std::pair<std::u16string, VARIANT>>& named,
                    VARIANT* result,
                    UINT* arg_error = nullptr);
  HRESULT Invoke(DISPID id,
                 WORD flags,
                 const std::vector<VARIANT>& args,
                 const VARIANT* put_value,
                 VARIANT* result,
                 UINT* arg_error = nullptr);
  IDispatch* object() const { return object_; }

 private:
  IDispatch* object_;
};

}  // namespace com
