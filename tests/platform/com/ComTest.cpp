// The automation layer: value conversions, table-driven calls, connection points and
// enumerators in process, and the same objects served by a sample server process (activation by
// ProgID, enumerators over the wire, events that call back into the server, access checks).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Wire.h"
#include "platform/registry/Registry.h"
#include "platform/rpc/Runtime.h"
#include "platform/win/Guid.h"
#include "platform/win/Status.h"
#include "tests/platform/com/SampleObject.h"
#include "tests/support/Testing.h"

namespace {

using com::DispatchDriver;

VARIANT Long(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

VARIANT Text(const char16_t* text) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(text);
  return x;
}

struct Owned {
  VARIANT v;
  Owned() { VariantInit(&v); }
  ~Owned() { VariantClear(&v); }
};

TEST(Variant, Conversions) {
  struct Case {
    VARIANT in;
    VARTYPE to;
    HRESULT hr;
    double number;       // expected numeric value
    const char16_t* as;  // expected text, for VT_BSTR
  };
  VARIANT r8;
  VariantInit(&r8);
  r8.vt = VT_R8;
  r8.dblVal = 2.5;
  VARIANT big;
  VariantInit(&big);
  big.vt = VT_R8;
  big.dblVal = 40000;
  VARIANT yes;
  VariantInit(&yes);
  yes.vt = VT_BOOL;
  yes.boolVal = VARIANT_TRUE;
  Case cases[] = {
      {Text(u"42"), VT_I4, S_OK, 42, nullptr},
      {Text(u" 1.5 "), VT_R8, S_OK, 1.5, nullptr},
      {Text(u"1,5"), VT_R8, DISP_E_TYPEMISMATCH, 0, nullptr},  // no locale decimal comma
      {Text(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
      {Text(u"true"), VT_BOOL, S_OK, -1, nullptr},
      {r8, VT_I4, S_OK, 2, nullptr},  // halves round to even
      {big, VT_I2, DISP_E_OVERFLOW, 0, nullptr},
      {Long(-1), VT_UI4, DISP_E_OVERFLOW, 0, nullptr},
      {Long(7), VT_BSTR, S_OK, 0, u"7"},
      {r8, VT_BSTR, S_OK, 0, u"2.5"},
      {yes, VT_I2, S_OK, -1, nullptr},
  };
  for (auto& c : cases) {
    Owned out;
    HRESULT hr = VariantChangeType(&out.v, &c.in, 0, c.to);
    EXPECT_EQ(hr, c.hr) << c.to;
    if (SUCCEEDED(hr) && c.as) {
      EXPECT_EQ(std::u16string(out.v.bstrVal), c.as);
    } else if (SUCCEEDED(hr)) {
      Owned d;
      ASSERT_EQ(VariantChangeType(&d.v, &out.v, 0, VT_R8), S_OK);
      EXPECT_EQ(d.v.dblVal, c.number);
    }
    VariantClear(&c.in);
  }
  // In place, with the source's string freed.
  VARIANT v = Text(u"12");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I2), S_OK);
  EXPECT_EQ(v.vt, VT_I2);
  EXPECT_EQ(v.iVal, 12);
  VARIANT bad;
  VariantInit(&bad);
  bad.vt = 0x77;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

TEST(Dispatch, TableDrivenInvoke) {
  IDispatch* object = sample::NewSample();
  DispatchDriver d(object);
  object->Release();
  Owned r;
  // The optional argument's default, names ignoring case.
  ASSERT_EQ(d.Call(u"add", {Long(5)}, &r.v), S_OK);
  EXPECT_EQ(r.v.lVal, 15);
  VARIANT three = Text(u"3");
  ASSERT_EQ(d.Call(u"Add", {Long(5), three}, &r.v), S_OK);
  EXPECT_EQ(r.v.lVal, 8);
  VariantClear(&three);
  EXPECT_EQ(d.Call(u"Add", {}, &r.v), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(d.Call(u"Add", {Long(1), Long(2), Long(3)}, &r.v), DISP_E_BADPARAMCOUNT);
  VARIANT word = Text(u"x");
  UINT arg_error = 99;
  DISPID add = 0;
  ASSERT_EQ(d.GetId(u"ADD", &add), S_OK);
  EXPECT_EQ(d.Invoke(add, DISPATCH_METHOD, {Long(1), word}, nullptr, &r.v, &arg_error),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_error, 0u);  // the second argument is the first in rgvarg
  VariantClear(&word);
  DISPID none = 0;
  EXPECT_EQ(d.GetId(u"Nope", &none), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(none, DISPID_UNKNOWN);
  EXPECT_EQ(d.Invoke(77, DISPATCH_METHOD, {}, nullptr, &r.v), DISP_E_MEMBERNOTFOUND);
  // Put with DISPID_PROPERTYPUT, then get.
  VARIANT name = Text(u"renamed");
  ASSERT_EQ(d.Put(u"Name", {}, name), S_OK);
  VariantClear(&name);
  ASSERT_EQ(d.Get(u"Name", {}, &r.v), S_OK);
  EXPECT_EQ(std::u16string(r.v.bstrVal), u"renamed");
  // A put without the named argument is refused.
  DISPID name_id = 0;
  d.GetId(u"Name", &name_id);
  VARIANT loose = Text(u"x");
  DISPPARAMS params{&loose, nullptr, 1, 0};
  EXPECT_NE(d.object()->Invoke(name_id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr,
                               nullptr, nullptr),
            S_OK);
  VariantClear(&loose);
}

class Sink final : public com::DispatchObject {
 public:
  explicit Sink(IDispatch* server = nullptr) : server_(server) {}
  const com::InterfaceDesc& Interface() const override { return sample::Events(); }
  HRESULT Call(com::CallArgs& call, VARIANT*) override {
    ticks.push_back(call.Long(0));
    if (server_) {
      // Calls back into the server while its thread waits for this event to return.
      DispatchDriver d(server_);
      Owned r;
      seen_names.push_back(SUCCEEDED(d.Get(u"Name", {}, &r.v)) ? r.v.bstrVal : u"?");
    }
    return fail ? E_FAIL : S_OK;
  }
  std::vector<LONG> ticks;
  std::vector<std::u16string> seen_names;
  bool fail = false;

 private:
  IDispatch* server_;
};

TEST(ConnectionPoints, CookiesAndErrors) {
  IDispatch* object = sample::NewSample();
  void* c = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, &c), S_OK);
  auto* container = static_cast<IConnectionPointContainer*>(c);
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(sample::kEventsIid, &point), S_OK);
  Sink* a = new Sink();
  a->AddRef();
  Sink* b = new Sink();
  b->AddRef();
  DWORD ca = 0, cb = 0, cc = 0;
  ASSERT_EQ(point->Advise(a, &ca), S_OK);
  ASSERT_EQ(point->Advise(b, &cb), S_OK);
  EXPECT_EQ(ca, 1u);
  EXPECT_EQ(cb, 2u);
  EXPECT_EQ(point->Unadvise(ca), S_OK);
  EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(99), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(point->Advise(a, &cc), S_OK);
  EXPECT_EQ(cc, 1u);  // the freed slot is reused
  IEnumConnections* list = nullptr;
  ASSERT_EQ(point->EnumConnections(&list), S_OK);
  CONNECTDATA items[3];
  ULONG fetched = 0;
  EXPECT_EQ(list->Next(3, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i)
    items[i].pUnk->Release();
  list->Release();
  Owned r;
  DispatchDriver d(object);
  ASSERT_EQ(d.Call(u"Fire", {Long(4)}, &r.v), S_OK);
  EXPECT_EQ(r.v.lVal, 2);
  EXPECT_EQ(a->ticks, std::vector<LONG>({4}));
  // A sink that answers nothing but IUnknown cannot connect.
  struct Plain final : IUnknown {
    HRESULT QueryInterface(REFIID iid, void** o) override {
      *o = iid == IID_IUnknown ? this : nullptr;
      return *o ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } plain;
  DWORD cookie = 7;
  EXPECT_EQ(point->Advise(&plain, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  point->Release();
  container->Release();
  object->Release();
  a->Release();
  b->Release();
}

TEST(Enumerator, NextSkipAndClone) {
  std::vector<VARIANT> items;
  for (int i = 1; i <= 8; ++i)
    items.push_back(Long(i));
  IEnumVARIANT* e = nullptr;
  ASSERT_EQ(com::VariantEnumerator::Create(std::move(items), &e), S_OK);
  VARIANT out[5];
  ULONG fetched = 0;
  ASSERT_EQ(e->Skip(5), S_OK);
  EXPECT_EQ(e->Next(5, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(out[0].lVal, 6);
  EXPECT_EQ(e->Skip(1), S_FALSE);
  e->Reset();
  e->Skip(2);
  IEnumVARIANT* copy = nullptr;
  ASSERT_EQ(e->Clone(&copy), S_OK);
  ASSERT_EQ(copy->Next(1, out, &fetched), S_OK);
  EXPECT_EQ(out[0].lVal, 3);
  copy->Release();
  e->Release();
}

// Malformed requests fail the decode and reach no object.
TEST(Wire, MalformedRequestsFailTheDecode) {
  std::vector<uint8_t> reply;
  rpc::Writer w;
  rpc::ContextId ctx;
  w.Context(ctx);
  w.U64(1);
  w.I32(1);
  w.U32(0);
  w.U16(DISPATCH_METHOD);
  w.Count(1000000);  // more arguments than the bytes can hold
  EXPECT_EQ(com::ServeRequestForTest(com::wire::kInvoke, w.bytes().data(), w.size(), &reply),
            RPC_X_BAD_STUB_DATA);
  rpc::Writer v;
  v.Context(ctx);
  v.U64(1);
  v.I32(1);
  v.U32(0);
  v.U16(DISPATCH_METHOD);
  v.Count(1);
  v.U16(0x4003);  // a by-reference type never travels
  v.I32(5);
  v.Count(0);
  EXPECT_EQ(com::ServeRequestForTest(com::wire::kInvoke, v.bytes().data(), v.size(), &reply),
            RPC_X_BAD_STUB_DATA);
  // A well-formed call for an object the connection does not hold: an error, not a fault.
  rpc::Writer ok;
  ok.Context(ctx);
  ok.U64(12345);
  ok.I32(1);
  ok.U32(0);
  ok.U16(DISPATCH_METHOD);
  ok.Count(0);
  ok.Count(0);
  ASSERT_EQ(com::ServeRequestForTest(com::wire::kInvoke, ok.bytes().data(), ok.size(), &reply),
            RPC_S_OK);
  rpc::Reader r(reply.data(), reply.size());
  int32_t hr = 0;
  ASSERT_TRUE(r.I32(&hr));
  EXPECT_EQ(hr, RPC_E_DISCONNECTED);
  // Object id 0 names no object, for every object procedure.
  for (uint32_t op : {com::wire::kRelease, com::wire::kEnumNext, com::wire::kQueryInterface}) {
    rpc::Writer z;
    z.Context(ctx);
    z.U64(0);
    if (op == com::wire::kEnumNext)
      z.U32(3);
    if (op == com::wire::kQueryInterface)
      z.Put(&IID_IDispatch, sizeof(IID));
    ASSERT_EQ(com::ServeRequestForTest(op, z.bytes().data(), z.size(), &reply), RPC_S_OK) << op;
    rpc::Reader zr(reply.data(), reply.size());
    ASSERT_TRUE(zr.I32(&hr));
    EXPECT_EQ(hr, RPC_E_DISCONNECTED) << op;
  }
}

// ---- out of process ----

std::string ServerPath() {
  const char* dir = std::getenv("TSL_BINARY_DIR");
  return std::string(dir ? dir : ".") + "/bin/tsl_com_sample_server";
}

void SetDefault(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

// The suite shares one machine root: a process serves its objects on one endpoint, made in the
// root of its first export.
class Remote : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { root_ = new tsl::testing::ScopedMachineRoot(); }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::u16string clsid = win::FormatGuidW(sample::kClsid);
    std::string server = ServerPath();
    SetDefault(u"Tsl.Sample.1\\CLSID", clsid);
    SetDefault(u"Tsl.Sample\\CurVer", u"Tsl.Sample.1");
    SetDefault(u"CLSID\\" + clsid + u"\\LocalServer32",
               std::u16string(server.begin(), server.end()));
  }
  void TearDown() override { CoUninitialize(); }

  IDispatch* Activate() {
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Tsl.Sample", &clsid), S_OK);
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object), S_OK);
    return static_cast<IDispatch*>(object);
  }

  static tsl::testing::ScopedMachineRoot* root_;
};

tsl::testing::ScopedMachineRoot* Remote::root_ = nullptr;

TEST_F(Remote, ActivationCallsAndEnumerators) {
  IDispatch* object = Activate();
  ASSERT_NE(object, nullptr);
  DispatchDriver d(object);
  Owned r;
  ASSERT_EQ(d.Call(u"Add", {Long(2)}, &r.v), S_OK);
  EXPECT_EQ(r.v.lVal, 12);
  VARIANT odd = Text(u"2,5");
  EXPECT_EQ(d.Call(u"Half", {odd}, &r.v), DISP_E_TYPEMISMATCH);
  VariantClear(&odd);
  ASSERT_EQ(d.Get(u"ServerPID", {}, &r.v), S_OK);
  const ULONG pid = r.v.ulVal;
  EXPECT_NE(pid, static_cast<ULONG>(getpid()));
  // A second activation reaches the same server.
  IDispatch* second = Activate();
  ASSERT_NE(second, nullptr);
  DispatchDriver d2(second);
  second->Release();
  ASSERT_EQ(d2.Get(u"ServerPID", {}, &r.v), S_OK);
  EXPECT_EQ(r.v.ulVal, pid);

  ASSERT_EQ(d.Get(u"_NewEnum", {}, &r.v), S_OK);
  ASSERT_EQ(r.v.vt, VT_UNKNOWN);
  void* p = nullptr;
  ASSERT_EQ(r.v.punkVal->QueryInterface(IID_IEnumVARIANT, &p), S_OK);
  auto* e = static_cast<IEnumVARIANT*>(p);
  VARIANT items[5];
  ULONG fetched = 0;
  ASSERT_EQ(e->Skip(5), S_OK);
  IEnumVARIANT* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(e->Next(5, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(items[0].lVal, 6);
  EXPECT_EQ(items[2].lVal, 8);
  ASSERT_EQ(clone->Next(1, items, &fetched), S_OK);
  EXPECT_EQ(items[0].lVal, 6);  // the clone stands where its source stood
  clone->Release();
  e->Release();
  object->Release();
}

TEST_F(Remote, EventsCallBackIntoTheServer) {
  IDispatch* object = Activate();
  ASSERT_NE(object, nullptr);
  void* c = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, &c), S_OK);
  auto* container = static_cast<IConnectionPointContainer*>(c);
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(sample::kEventsIid, &point), S_OK);
  Sink* sink = new Sink(object);
  sink->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  DispatchDriver d(object);
  Owned r;
  ASSERT_EQ(d.Call(u"Fire", {Long(9)}, &r.v), S_OK);
  EXPECT_EQ(r.v.lVal, 1);
  EXPECT_EQ(sink->ticks, std::vector<LONG>({9}));
  EXPECT_EQ(sink->seen_names, std::vector<std::u16string>({u"sample"}));
  sink->fail = true;
  ASSERT_EQ(d.Call(u"Fire", {Long(10)}, &r.v), S_OK);
  EXPECT_EQ(r.v.lVal, 0);
  EXPECT_EQ(point->Unadvise(cookie + 5), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  ASSERT_EQ(d.Call(u"Fire", {Long(11)}, &r.v), S_OK);
  EXPECT_EQ(sink->ticks.size(), 2u);
  point->Release();
  container->Release();
  object->Release();
  sink->Release();
}

TEST_F(Remote, DescribeGivesMembersAndEnumerations) {
  IDispatch* object = Activate();
  ASSERT_NE(object, nullptr);
  com::RemoteDescription description;
  ASSERT_EQ(com::DescribeObject(object, &description), S_OK);
  EXPECT_EQ(description.interface_name, u"ISample");
  bool found = false;
  for (auto& [name, value] : description.enum_values)
    found = found || (name == u"SM_AUTO" && value == 7);
  EXPECT_TRUE(found);
  object->Release();
}

// Our own class object, reached over our own endpoint by a connection presented as another
// uid: refused before any object is looked up.
TEST_F(Remote, CallsOfAnotherUidAreRefused) {
  IClassFactory* factory = sample::NewFactory();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(sample::kClsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  std::string folder = root_->path() + "/run/com";
  std::string endpoint;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.find("." + std::to_string(getpid()) + ".") != std::string::npos) {
      std::ifstream in(entry.path());
      std::getline(in, endpoint);
    }
  }
  ASSERT_FALSE(endpoint.empty());
  const RPC_CLIENT_INTERFACE client = {com::wire::kInterfaceId, 1, 0, nullptr, 0};
  struct Case {
    std::optional<uint32_t> uid;
    std::optional<std::u16string> computer;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},
      {65534u, std::nullopt, false},
      {std::nullopt, u"OTHERPC", false},
  };
  for (const Case& c : cases) {
    rpc::TestPresentConnectionsAs(c.uid, c.computer);
    std::u16string text = u"ncalrpc:[" + std::u16string(endpoint.begin(), endpoint.end()) + u"]";
    RPC_BINDING_HANDLE binding = nullptr;
    ASSERT_EQ(RpcBindingFromStringBindingW(reinterpret_cast<RPC_WSTR>(text.data()), &binding),
              RPC_S_OK);
    rpc::Writer w;
    rpc::Reply reply;
    DWORD st = rpc::Call(binding, &client, com::wire::kConnect, w, &reply);
    if (st == ERROR_ACCESS_DENIED) {
      // The owner-only endpoint already turned the connection away.
      EXPECT_FALSE(c.allowed);
      RpcBindingFree(&binding);
      continue;
    }
    ASSERT_EQ(st, RPC_S_OK);
    rpc::Reader r = reply.MakeReader();
    int32_t hr = 0;
    ASSERT_TRUE(r.I32(&hr));
    EXPECT_EQ(hr, c.allowed ? S_OK : E_ACCESSDENIED);
    // An object call on that connection is refused the same way, before any lookup.
    rpc::ContextId ctx;
    r.Context(&ctx);
    rpc::Writer call;
    call.Context(ctx);
    call.U64(1);
    rpc::Reply second;
    ASSERT_EQ(rpc::Call(binding, &client, com::wire::kRelease, call, &second), RPC_S_OK);
    rpc::Reader r2 = second.MakeReader();
    ASSERT_TRUE(r2.I32(&hr));
    EXPECT_EQ(hr, c.allowed ? RPC_E_DISCONNECTED : E_ACCESSDENIED);
    RpcBindingFree(&binding);
  }
  rpc::TestPresentConnectionsAs(std::nullopt, std::nullopt);
  CoRevokeClassObject(cookie);
  factory->Release();
}

TEST(RemoteAccess, UnknownProgIdIsNotRegistered) {
  tsl::testing::ScopedMachineRoot root;
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"No.Such.Thing", &clsid), REGDB_E_CLASSNOTREG);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(sample::kClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

}  // namespace
