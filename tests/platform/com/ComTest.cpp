// The automation layer: value conversions, table-driven calls, connection points and
// enumerators in process, and the same objects served by a sample server process (activation by
// ProgID, enumerators over the wire, events that call back into the server, access checks).
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/Com.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/TypeLib.h"
#include "platform/com/TypeLibFile.h"
#include "platform/com/Wire.h"
#include "platform/kernel/Module.h"
#include "platform/registry/Registry.h"
#include "platform/rpc/Runtime.h"
#include "platform/win/CodePage.h"
#include "platform/win/Guid.h"
#include "platform/win/Status.h"
#include "tests/platform/com/SampleObject.h"
#include "tests/support/Testing.h"

namespace {

using com::DispatchDriver;

// A long variant owns no memory, so tests pass or drop the result without VariantClear, unlike
// what Text returns.
VARIANT Long(LONG v) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_I4;
  x.lVal = v;
  return x;
}

// The variant owns a freshly allocated BSTR, so whoever holds it has to call VariantClear. Passing
// it as an argument to a driver call leaves that duty with the test, which is why the tests clear
// their strings after the call.
VARIANT Text(const char16_t* text) {
  VARIANT x;
  VariantInit(&x);
  x.vt = VT_BSTR;
  x.bstrVal = SysAllocString(text);
  return x;
}

// Clears its variant when the scope ends, so a string, interface pointer or array returned by a
// call is let go even when an ASSERT leaves the test early. Pass &o.v and do not copy the struct:
// both copies would clear the same payload.
struct Owned {
  VARIANT v;
  Owned() { VariantInit(&v); }
  ~Owned() { VariantClear(&v); }
};

// Each row is converted once and its HRESULT compared. A successful row is then checked either as
// text or, after a second conversion to VT_R8, as a number.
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
  // 40000 lies above 32767, the largest VT_I2, so the row that uses it expects an overflow and not
  // a wrapped value.
  VARIANT big;
  VariantInit(&big);
  big.vt = VT_R8;
  big.dblVal = 40000;
  VARIANT yes;
  VariantInit(&yes);
  yes.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1. That is why the row converting this value to VT_I2 expects -1, and
  // the row parsing "true" also reads -1 once its boolean becomes a double.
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
    // A non-null text picks the string comparison. Rows that expect a failure check the code
    // alone, so their number of 0 is never looked at.
    if (SUCCEEDED(hr) && c.as) {
      EXPECT_EQ(std::u16string(out.v.bstrVal), c.as);
    } else if (SUCCEEDED(hr)) {
      Owned d;
      // Going through VT_R8 lets one comparison serve every numeric target type. For example 2.5
      // becomes the VT_I4 value 2, which reads back here as 2.0.
      ASSERT_EQ(VariantChangeType(&d.v, &out.v, 0, VT_R8), S_OK);
      EXPECT_EQ(d.v.dblVal, c.number);
    }
    // The Text rows own their strings and the table has no destructor for them, so each input is
    // cleared once its checks are done.
    VariantClear(&c.in);
  }
  // In place, with the source's string freed.
  VARIANT v = Text(u"12");
  // Source and destination are the same variant, so the string has to be parsed before it is freed
  // and the type tag rewritten: "12" becomes the short 12.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I2), S_OK);
  EXPECT_EQ(v.vt, VT_I2);
  EXPECT_EQ(v.iVal, 12);
  VARIANT bad;
  // The variant is initialised first so that the bad type tag is the one thing wrong with it.
  VariantInit(&bad);
  bad.vt = 0x77;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

// Runs against an object in this process, so the results come from the table-driven dispatch
// itself with no wire in between. The Remote tests repeat some of these calls through a proxy.
TEST(Dispatch, TableDrivenInvoke) {
  IDispatch* object = sample::NewSample();
  DispatchDriver d(object);
  // The driver holds a reference of its own, so the creation reference can go at once and the
  // object lives as long as d.
  object->Release();
  Owned r;
  // The optional argument's default, names ignoring case.
  ASSERT_EQ(d.Call(u"add", {Long(5)}, &r.v), S_OK);
  // 5 plus the default 10 of the omitted second parameter.
  EXPECT_EQ(r.v.lVal, 15);
  // The string argument is coerced to the parameter's long type, giving 5 + 3 = 8.
  VARIANT three = Text(u"3");
  ASSERT_EQ(d.Call(u"Add", {Long(5), three}, &r.v), S_OK);
  EXPECT_EQ(r.v.lVal, 8);
  VariantClear(&three);
  // One argument is required and two are declared, so both none and three are refused by count.
  EXPECT_EQ(d.Call(u"Add", {}, &r.v), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(d.Call(u"Add", {Long(1), Long(2), Long(3)}, &r.v), DISP_E_BADPARAMCOUNT);
  VARIANT word = Text(u"x");
  // Starts at 99 so that the 0 checked below proves the callee wrote the index. Arguments are
  // listed here in call order but stored in reverse, so the word "x", given second, sits at
  // rgvarg[0].
  UINT arg_error = 99;
  DISPID add = 0;
  ASSERT_EQ(d.GetId(u"ADD", &add), S_OK);
  EXPECT_EQ(d.Invoke(add, DISPATCH_METHOD, {Long(1), word}, nullptr, &r.v, &arg_error),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(arg_error, 0u);  // the second argument is the first in rgvarg
  VariantClear(&word);
  // Starts at 0 to show that a failed lookup still writes its result, DISPID_UNKNOWN, and does not
  // leave the old value behind.
  DISPID none = 0;
  EXPECT_EQ(d.GetId(u"Nope", &none), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(none, DISPID_UNKNOWN);
  EXPECT_EQ(d.Invoke(77, DISPATCH_METHOD, {}, nullptr, &r.v), DISP_E_MEMBERNOTFOUND);
  // Put with DISPID_PROPERTYPUT, then get.
  VARIANT name = Text(u"renamed");
  ASSERT_EQ(d.Put(u"Name", {}, name), S_OK);
  // The string is freed before the value is read back, so the object must have kept a copy of its
  // own.
  VariantClear(&name);
  ASSERT_EQ(d.Get(u"Name", {}, &r.v), S_OK);
  EXPECT_EQ(std::u16string(r.v.bstrVal), u"renamed");
  // A put without the named argument is refused.
  DISPID name_id = 0;
  d.GetId(u"Name", &name_id);
  VARIANT loose = Text(u"x");
  // One value and no named ids. A property put has to mark its new value with DISPID_PROPERTYPUT
  // as a named argument, so this call is built by hand and sent past the driver's Put.
  DISPPARAMS params{&loose, nullptr, 1, 0};
  EXPECT_NE(d.object()->Invoke(name_id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr,
                               nullptr, nullptr),
            S_OK);
  VariantClear(&loose);
}

// Receives events through the same table-driven dispatch the server objects use, with the events
// interface as its table, and records what arrives. Each test takes a reference right after
// creating a sink and releases it at the end, so the records can still be read after the
// connection is gone.
class Sink final : public com::DispatchObject {
 public:
  explicit Sink(IDispatch* server = nullptr) : server_(server) {}
  const com::InterfaceDesc& Interface() const override { return sample::Events(); }
  HRESULT Call(com::CallArgs& call, VARIANT*) override {
    // Recorded before the result is chosen, so a sink set to fail still shows that the event
    // reached it.
    ticks.push_back(call.Long(0));
    if (server_) {
      // Calls back into the server while its thread waits for this event to return.
      DispatchDriver d(server_);
      Owned r;
      // A failed read is stored as "?", which makes it show up in the comparison of names. The
      // string is copied into the vector before r clears it.
      seen_names.emplace_back(SUCCEEDED(d.Get(u"Name", {}, &r.v)) ? r.v.bstrVal : u"?");
    }
    // The failure is returned as the event's result. Fire leaves such a sink out of its count but
    // still succeeds itself.
    return fail ? E_FAIL : S_OK;
  }
  std::vector<LONG> ticks;
  std::vector<std::u16string> seen_names;
  bool fail = false;

 private:
  // Not counted: a counted reference would form a cycle with the server, which holds the sink
  // while it is advised. The test must therefore keep the object alive for as long as events can
  // arrive.
  IDispatch* server_;
};

// Covers the life of a connection within one process: cookies, reuse of slots, enumeration,
// delivery of an event and refusal of a sink without the right interface.
TEST(ConnectionPoints, CookiesAndErrors) {
  IDispatch* object = sample::NewSample();
  void* c = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, &c), S_OK);
  auto* container = static_cast<IConnectionPointContainer*>(c);
  IConnectionPoint* point = nullptr;
  // The container matches the exact events interface, so asking for plain IDispatch finds no point
  // even though events are delivered through it.
  EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(container->FindConnectionPoint(sample::kEventsIid, &point), S_OK);
  Sink* a = new Sink();
  a->AddRef();
  Sink* b = new Sink();
  b->AddRef();
  DWORD ca = 0, cb = 0, cc = 0;
  ASSERT_EQ(point->Advise(a, &ca), S_OK);
  ASSERT_EQ(point->Advise(b, &cb), S_OK);
  // Cookies count from 1 in slot order, which leaves 0 free to mean no connection.
  EXPECT_EQ(ca, 1u);
  EXPECT_EQ(cb, 2u);
  EXPECT_EQ(point->Unadvise(ca), S_OK);
  // The slot is empty after the first Unadvise, so repeating the call is refused, just like the
  // cookie 0 and a cookie beyond the last slot.
  EXPECT_EQ(point->Unadvise(ca), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(99), CONNECT_E_NOCONNECTION);
  ASSERT_EQ(point->Advise(a, &cc), S_OK);
  EXPECT_EQ(cc, 1u);  // the freed slot is reused
  IEnumConnections* list = nullptr;
  ASSERT_EQ(point->EnumConnections(&list), S_OK);
  CONNECTDATA items[3];
  ULONG fetched = 0;
  // Three are asked for and two are connected, so the call reports S_FALSE together with the
  // count. Just the first two entries are filled, and each holds a reference that the caller must
  // release.
  EXPECT_EQ(list->Next(3, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i)
    items[i].pUnk->Release();
  list->Release();
  Owned r;
  DispatchDriver d(object);
  ASSERT_EQ(d.Call(u"Fire", {Long(4)}, &r.v), S_OK);
  // Fire returns the number of sinks that accepted the event, here a and b.
  EXPECT_EQ(r.v.lVal, 2);
  // Sink a was advised twice, but its first connection was removed, so the tick arrives once.
  EXPECT_EQ(a->ticks, std::vector<LONG>({4}));
  // A sink that answers nothing but IUnknown cannot connect.
  struct Plain final : IUnknown {
    // Refusing everything but IUnknown makes the connection point's request for a usable event
    // interface fail.
    HRESULT QueryInterface(REFIID iid, void** o) override {
      *o = iid == IID_IUnknown ? this : nullptr;
      return *o ? S_OK : E_NOINTERFACE;
    }
    // The object lives on the stack, so the counts are fixed and a Release never deletes it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } plain;
  // Starts at 7 to show that a refused Advise resets the cookie to 0.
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
  // The items are the values 1 to 8, so the value at a position is always the position plus one.
  // The vector is moved into the enumerator.
  std::vector<VARIANT> items;
  for (int i = 1; i <= 8; ++i)
    items.push_back(Long(i));
  IEnumVARIANT* e = nullptr;
  ASSERT_EQ(com::VariantEnumerator::Create(std::move(items), &e), S_OK);
  VARIANT out[5];
  ULONG fetched = 0;
  ASSERT_EQ(e->Skip(5), S_OK);
  // After skipping five, 6, 7 and 8 remain. Asking for five returns these three with S_FALSE, the
  // enumerator's way of saying that it ran short.
  EXPECT_EQ(e->Next(5, out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(out[0].lVal, 6);
  // The enumerator is at its end, so even one item cannot be skipped.
  EXPECT_EQ(e->Skip(1), S_FALSE);
  e->Reset();
  e->Skip(2);
  IEnumVARIANT* copy = nullptr;
  // The clone takes over the current position, not the start: after Reset and Skip(2) its next
  // item is 3.
  ASSERT_EQ(e->Clone(&copy), S_OK);
  ASSERT_EQ(copy->Next(1, out, &fetched), S_OK);
  EXPECT_EQ(out[0].lVal, 3);
  copy->Release();
  e->Release();
}

// Malformed requests fail the decode and reach no object.
TEST(Wire, MalformedRequestsFailTheDecode) {
  std::vector<uint8_t> reply;
  // An invoke request is written field by field: context, object id, member id, a U32 left at 0,
  // call flags, counted arguments, counted named ids. The requests below keep this order so that
  // each is wrong in one chosen place.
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
  // Everything around the type tag is complete and consistent, so the refusal can be put down to
  // the tag alone.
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
  // Arrays: an object element needs a valid reference, and arrays do not nest.
  for (uint16_t element : {uint16_t{VT_DISPATCH}, uint16_t{VT_ARRAY | VT_VARIANT}}) {
    // Both passes write the same bytes after the element's tag. For VT_DISPATCH they are a
    // reference with the unusable id 0; for the nested array the tag itself is already reason to
    // refuse.
    rpc::Writer a;
    a.Context(ctx);
    a.U64(1);
    a.I32(1);
    a.U32(0);
    a.U16(DISPATCH_METHOD);
    a.Count(1);
    a.U16(VT_ARRAY | VT_VARIANT);
    a.U32(0);
    a.Count(1);
    a.U16(element);
    a.Pointer(true);
    a.String(std::u16string_view(u"com.1.2"));
    a.U64(0);  // object id 0 names nothing
    a.Bool(true);
    a.Count(0);
    EXPECT_EQ(com::ServeRequestForTest(com::wire::kInvoke, a.bytes().data(), a.size(), &reply),
              RPC_X_BAD_STUB_DATA)
        << element;
  }
  // A well-formed call for an object the connection does not hold: an error, not a fault.
  rpc::Writer ok;
  // No arguments and no named ids, so the request decodes. The result then has two layers:
  // RPC_S_OK for the request, and the object's HRESULT as the first field of the reply.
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
    // Each procedure's own parameters have to follow the id, or the request would fail its decode
    // and never get as far as the object lookup. kRelease takes nothing more.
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

// Bounds that span arguments or go beyond their wire form are checked before any routine runs.
TEST(Wire, BoundsAcrossArgumentsFailTheDecode) {
  // Writes the head shared by the object procedures, context and object id. If a bad request did
  // decode, the unknown object would give RPC_S_OK with an error in the reply, so
  // RPC_X_BAD_STUB_DATA below shows that the decode refused it.
  auto target = [](rpc::Writer& w) {
    w.Context(rpc::ContextId{});
    w.U64(1);
  };
  struct Case {
    const char* name;
    uint32_t op;
    // Writes what follows the head, with one bound broken.
    std::function<void(rpc::Writer&)> args;
  };
  const Case cases[] = {
      {"no name to look up", com::wire::kGetIdOfName, [](rpc::Writer& w) { w.Count(0); }},
      {"a name of 1025 characters", com::wire::kGetIdOfName,
       [](rpc::Writer& w) {
         // The count matches the one string that follows, so the name's length is all that is
         // wrong.
         w.Count(1);
         w.String(std::u16string(1025, u'a'));
       }},
      {"more named arguments than arguments", com::wire::kInvoke,
       [](rpc::Writer& w) {
         w.I32(1);
         w.U32(0);
         w.U16(DISPATCH_METHOD);
         // Named arguments are part of the argument list, so their number cannot exceed its
         // length: here one id stands against no arguments.
         w.Count(0);
         w.Count(1);
         w.I32(DISPID_PROPERTYPUT);
       }},
      {"more items than one fetch may carry", com::wire::kEnumNext,
       [](rpc::Writer& w) { w.U32(com::wire::kMaxFetch + 1); }},
  };
  for (const Case& c : cases) {
    rpc::Writer w;
    target(w);
    c.args(w);
    std::vector<uint8_t> reply;
    EXPECT_EQ(com::ServeRequestForTest(c.op, w.bytes().data(), w.size(), &reply),
              RPC_X_BAD_STUB_DATA)
        << c.name;
  }
}

// ---- out of process ----

std::string ServerPath() {
  return tsl::testing::TestHelperFile("tsl_com_sample_server");
}

// Writes the key's unnamed value, creating the key when needed. The ASSERT inside requires a void
// function and leaves this helper alone on failure, not the calling test. A machine root must be
// in place first, since the registration belongs to it.
void SetDefault(const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr,
                            0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // A null name selects the default value. The size is in bytes and includes the terminator, so
  // the 12 characters of "Tsl.Sample.1" are stored as 26 bytes.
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
  // Runs before each test and writes the same registration again into the shared root. The
  // multithreaded apartment lets calls come in without the test pumping, as events sent back to a
  // sink require.
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::u16string clsid = win::FormatGuidW(sample::kClsid);
    std::string server = ServerPath();
    // The entries form a chain: Tsl.Sample names its current version Tsl.Sample.1, that names the
    // class id, and the class id names the server program. Activate walks it from the first name.
    SetDefault(u"Tsl.Sample.1\\CLSID", clsid);
    SetDefault(u"Tsl.Sample\\CurVer", u"Tsl.Sample.1");
    SetDefault(u"CLSID\\" + clsid + u"\\LocalServer32",
               std::u16string(server.begin(), server.end()));
  }
  void TearDown() override { CoUninitialize(); }

  // The sample class in a second server process: the program under a name ending in "2".
  IDispatch* ActivateSecond() {
    std::string link = root_->path() + "/tsl_com_sample_server2";
    // The overload with an error code does not throw, so a link that already exists in the shared
    // root does no harm.
    std::error_code error;
    std::filesystem::create_symlink(ServerPath(), link, error);
    SetDefault(u"CLSID\\" + win::FormatGuidW(sample::kClsid2) + u"\\LocalServer32",
               std::u16string(link.begin(), link.end()));
    void* object = nullptr;
    EXPECT_EQ(
        CoCreateInstance(sample::kClsid2, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
        S_OK);
    // Null when activation failed, so the caller has to check before use. Otherwise the pointer
    // carries a reference that the caller releases.
    return static_cast<IDispatch*>(object);
  }

  // Starts from the ProgID without a version, so it exercises the whole registry chain before it
  // activates the class. The result may be null, and its reference belongs to the caller.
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
  // 2 plus the default 10, filled in although the caller sent one argument.
  EXPECT_EQ(r.v.lVal, 12);
  VARIANT odd = Text(u"2,5");
  // The text cannot become a number because a decimal comma is not accepted, and the specific
  // error code makes it back to the client.
  EXPECT_EQ(d.Call(u"Half", {odd}, &r.v), DISP_E_TYPEMISMATCH);
  VariantClear(&odd);
  ASSERT_EQ(d.Get(u"ServerPID", {}, &r.v), S_OK);
  const ULONG pid = r.v.ulVal;
  // A different process id proves that the call left this process and was not answered by a local
  // object.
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
  // _NewEnum hands out a plain IUnknown, so the enumerator interface has to be asked for. That
  // adds a reference of its own, released through e, while r keeps the first.
  ASSERT_EQ(r.v.punkVal->QueryInterface(IID_IEnumVARIANT, &p), S_OK);
  auto* e = static_cast<IEnumVARIANT*>(p);
  VARIANT items[5];
  ULONG fetched = 0;
  ASSERT_EQ(e->Skip(5), S_OK);
  IEnumVARIANT* clone = nullptr;
  // Cloned at position 5 before the source moves on. The source then runs to its end with 6, 7 and
  // 8, and the clone still begins at 6.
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
  // The sink keeps an uncounted pointer to object, which is why object is released after the last
  // Fire.
  Sink* sink = new Sink(object);
  sink->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
  EXPECT_EQ(cookie, 1u);
  DispatchDriver d(object);
  Owned r;
  // The server is inside Fire when it calls the sink, and the sink asks the server for Name before
  // it returns. The server must go on serving calls while it waits, or both sides would block.
  ASSERT_EQ(d.Call(u"Fire", {Long(9)}, &r.v), S_OK);
  EXPECT_EQ(r.v.lVal, 1);
  EXPECT_EQ(sink->ticks, std::vector<LONG>({9}));
  EXPECT_EQ(sink->seen_names, std::vector<std::u16string>({u"sample"}));
  sink->fail = true;
  ASSERT_EQ(d.Call(u"Fire", {Long(10)}, &r.v), S_OK);
  // The failing sink got the event but is not counted, and its error does not become the error of
  // Fire.
  EXPECT_EQ(r.v.lVal, 0);
  EXPECT_EQ(point->Unadvise(cookie + 5), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  ASSERT_EQ(d.Call(u"Fire", {Long(11)}, &r.v), S_OK);
  // Still the two ticks 9 and 10: after Unadvise the event 11 no longer arrives.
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
  // Name and value have to match in the same entry.
  for (auto& [name, value] : description.enum_values)
    found = found || (name == u"SM_AUTO" && value == 7);
  EXPECT_TRUE(found);
  object->Release();
}

// Names of parameters give named arguments, in process and across processes alike.
TEST_F(Remote, NamedArguments) {
  IDispatch* remote = Activate();
  ASSERT_NE(remote, nullptr);
  IDispatch* local = sample::NewSample();
  // The local object runs through the same checks as the proxy, so a difference between direct and
  // remote calls would fail one of the two passes.
  for (IDispatch* object : {local, remote}) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"add"), const_cast<LPOLESTR>(u"B"),
                        const_cast<LPOLESTR>(u"a")};
    DISPID ids[3] = {};
    ASSERT_EQ(object->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
    // The first name is the member and gets its dispatch id. The names after it are parameters and
    // get their zero-based positions, so "B" is 1 and "a" is 0 whatever order they are asked in.
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);
    names[1] = const_cast<LPOLESTR>(u"c");
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    // One unknown name fails the whole lookup and is marked in its own place in the array.
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    DispatchDriver driver(object);
    Owned sum;
    ASSERT_EQ(driver.CallNamed(u"Add", {}, {{u"b", Long(5)}, {u"A", Long(2)}}, &sum.v), S_OK);
    EXPECT_EQ(sum.v.lVal, 7);
    EXPECT_EQ(driver.CallNamed(u"Add", {Long(1)}, {{u"c", Long(5)}}, &sum.v), DISP_E_UNKNOWNNAME);
    struct Case {
      std::vector<LONG> named_values;  // in rgvarg order
      std::vector<DISPID> named_ids;
      std::vector<LONG> positional;  // in declared order
      HRESULT hr;
      LONG sum;
      UINT arg_error;
    };
    const Case cases[] = {
        {{5}, {1}, {2}, S_OK, 7, 0},                       // Add(2, b:=5)
        {{3}, {0}, {}, S_OK, 13, 0},                       // Add(a:=3), b by default
        {{4, 6}, {1, 0}, {}, S_OK, 10, 0},                 // Add(b:=4, a:=6)
        {{1}, {0}, {2}, DISP_E_PARAMNOTFOUND, 0, 0},       // a given twice
        {{1, 2}, {1, 7}, {}, DISP_E_PARAMNOTFOUND, 0, 1},  // no parameter 7
        {{1}, {1}, {}, DISP_E_BADPARAMCOUNT, 0, 0},        // a missing
    };
    for (const Case& c : cases) {
      std::vector<VARIANT> args;
      for (LONG v : c.named_values)
        args.push_back(Long(v));
      // rgvarg holds the named values first and then the positional ones from last to first.
      // Add(2, b:=5) becomes the values {5, 2} with the named ids {1}, so cArgs is 2 and
      // cNamedArgs is 1.
      for (auto it = c.positional.rbegin(); it != c.positional.rend(); ++it)
        args.push_back(Long(*it));
      // DISPPARAMS takes a pointer to mutable ids, so the constant row is copied.
      std::vector<DISPID> ids_named = c.named_ids;
      DISPPARAMS params{args.data(), ids_named.data(), static_cast<UINT>(args.size()),
                        static_cast<UINT>(ids_named.size())};
      Owned r;
      UINT arg_error = 99;
      EXPECT_EQ(object->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &r.v, nullptr, &arg_error),
                c.hr);
      if (c.hr == S_OK) {
        EXPECT_EQ(r.v.lVal, c.sum);
      }
      // The index counts within rgvarg. With ids {1, 7} the unknown parameter is the second entry,
      // so 1 is expected; the parameter given twice is reported at its named entry, 0.
      if (c.hr == DISP_E_PARAMNOTFOUND) {
        EXPECT_EQ(arg_error, c.arg_error);
      }
    }
  }
  local->Release();
  remote->Release();
}

// A proxy answers type information from the library registered for the server's type.
TEST_F(Remote, TypeInformationComesFromTheRegisteredLibrary) {
  IDispatch* object = Activate();
  ASSERT_NE(object, nullptr);
  UINT count = 0;
  ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  // The count above is 1 even with no library registered; it is fetching the information that
  // needs the library.
  EXPECT_EQ(object->GetTypeInfo(0, 0, &info), TYPE_E_LIBNOTREGISTERED);
  // This constructor pairs an empty owner with a pointer to the sample's own library description,
  // so the shared pointer refers to it and never deletes it.
  std::shared_ptr<const com::LibraryDesc> types(std::shared_ptr<const com::LibraryDesc>(),
                                                &sample::Library());
  const std::string file = root_->path() + "/sample.tlb";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before LoadTypeLib reads it.
  std::ofstream(file) << com::FormatTypeLibFile({com::TypeLibraryOf(types, SYS_WIN64, 0)});
  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadTypeLib(win::Utf8ToUtf16(file).c_str(), &library), S_OK);
  ASSERT_EQ(RegisterTypeLib(library, win::Utf8ToUtf16(file).c_str(), nullptr), S_OK);
  library->Release();
  // The same proxy that failed above now succeeds, so the earlier failure must not be remembered.
  ASSERT_EQ(object->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, sample::Library().interfaces[0].iid);
  EXPECT_EQ(attr->cFuncs, sample::Library().interfaces[0].members.size());
  info->ReleaseTypeAttr(attr);
  info->Release();
  EXPECT_EQ(object->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  // The machine root is shared by the suite, so the registration is taken out again for the tests
  // that follow.
  UnRegisterTypeLib(sample::Library().libid, 1, 0, 0, SYS_WIN64);
  object->Release();
}

// A proxy answers the interfaces it can stand for: IDispatch and dual interfaces, and those it
// carries by hand; a vtable interface of the object is refused, not faked.
TEST_F(Remote, ProxiesAnswerOnlyInterfacesTheyCarry) {
  IDispatch* object = Activate();
  ASSERT_NE(object, nullptr);
  const IID& dual = sample::Library().interfaces[0].iid;
  void* p = nullptr;
  ASSERT_EQ(object->QueryInterface(dual, &p), S_OK);
  {
    // The driver takes its own reference before the one from QueryInterface is released. The inner
    // scope ends both the driver and the result before p is used again.
    DispatchDriver d(static_cast<IDispatch*>(p));
    static_cast<IUnknown*>(p)->Release();
    Owned r;
    ASSERT_EQ(d.Call(u"Add", {Long(1), Long(2)}, &r.v), S_OK);
    EXPECT_EQ(r.v.lVal, 3);
  }
  ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, &p), S_OK);
  auto* errors = static_cast<ISupportErrorInfo*>(p);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(dual), S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  errors->Release();
  // p still holds the pointer from the previous query, so the null check shows that a refused
  // query clears its output.
  for (const IID* iid : {&IID_IClassFactory, &com::IID_ITableDispatch}) {
    EXPECT_EQ(object->QueryInterface(*iid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  object->Release();
}

// The connection points of a remote object are enumerated, and a point gives its interface,
// its container and its connections (our own sink comes back as itself).
TEST_F(Remote, ConnectionPointsAreEnumerated) {
  IDispatch* object = Activate();
  ASSERT_NE(object, nullptr);
  void* c = nullptr;
  ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, &c), S_OK);
  auto* container = static_cast<IConnectionPointContainer*>(c);
  IEnumConnectionPoints* points = nullptr;
  ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
  IConnectionPoint* point[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(points->Next(2, point, &fetched), S_FALSE);
  // Stops the test unless there is exactly one point, since point[0] is used from here on.
  ASSERT_EQ(fetched, 1u);
  points->Release();
  IID iid{};
  ASSERT_EQ(point[0]->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, sample::kEventsIid);
  IConnectionPointContainer* again = nullptr;
  // Goes back from the point to its container and finds the same interface again. Both pointers
  // carry references of their own.
  ASSERT_EQ(point[0]->GetConnectionPointContainer(&again), S_OK);
  IConnectionPoint* found = nullptr;
  EXPECT_EQ(again->FindConnectionPoint(sample::kEventsIid, &found), S_OK);
  found->Release();
  again->Release();

  Sink* sink = new Sink();
  sink->AddRef();
  DWORD cookie = 0;
  ASSERT_EQ(point[0]->Advise(sink, &cookie), S_OK);
  IEnumConnections* connections = nullptr;
  ASSERT_EQ(point[0]->EnumConnections(&connections), S_OK);
  CONNECTDATA items[2] = {};
  EXPECT_EQ(connections->Next(2, items, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(items[0].dwCookie, cookie);
  void* identity = nullptr;
  // COM identity is decided by comparing IUnknown pointers, so the sink's is fetched first.
  // Equality shows that the server's reference to our sink came back as the object itself and not
  // as a proxy for it.
  ASSERT_EQ(sink->QueryInterface(IID_IUnknown, &identity), S_OK);
  EXPECT_EQ(items[0].pUnk, identity);
  static_cast<IUnknown*>(identity)->Release();
  items[0].pUnk->Release();
  connections->Release();
  EXPECT_EQ(point[0]->Unadvise(cookie), S_OK);
  point[0]->Release();
  container->Release();
  object->Release();
  sink->Release();
}

// An object of the first server handed to a second one (as an argument, inside an array, and
// back in a reply) is reached by the second server on its own reference: it outlives the
// client's.
TEST_F(Remote, ProxiesAndArraysReachAThirdProcess) {
  IDispatch* first = Activate();
  IDispatch* second = ActivateSecond();
  ASSERT_TRUE(first && second);
  // Held by pointer so that its reference to the first object can be dropped in the middle of the
  // test.
  auto a = std::make_unique<DispatchDriver>(first);
  DispatchDriver b(second);
  Owned r;
  ASSERT_EQ(a->Get(u"ServerPID", {}, &r.v), S_OK);
  const ULONG first_pid = r.v.ulVal;
  ASSERT_EQ(b.Get(u"ServerPID", {}, &r.v), S_OK);
  EXPECT_NE(r.v.ulVal, first_pid);

  VARIANT keep;
  VariantInit(&keep);
  keep.vt = VT_DISPATCH;
  // Borrowed without AddRef, so keep must not be cleared: that would release a reference the test
  // still counts on.
  keep.pdispVal = first;
  ASSERT_EQ(b.Put(u"Other", {}, keep), S_OK);
  // The second server passes its proxy back: we reach the first server through it.
  ASSERT_EQ(b.Get(u"Other", {}, &r.v), S_OK);
  ASSERT_EQ(r.v.vt, VT_DISPATCH);
  {
    DispatchDriver other(r.v.pdispVal);
    Owned pid;
    ASSERT_EQ(other.Get(u"ServerPID", {}, &pid.v), S_OK);
    EXPECT_EQ(pid.v.ulVal, first_pid);
  }
  VariantClear(&r.v);

  // Arrays with objects: one of the first server's and one of ours, to the second server.
  IDispatch* local = sample::NewSample();
  SAFEARRAY* list = SafeArrayCreateVector(VT_VARIANT, 0, 3);
  // Clearing the array below releases every object in it, so each one put in needs a reference of
  // its own. The long element needs none.
  first->AddRef();
  list->pvData[0].vt = VT_DISPATCH;
  list->pvData[0].pdispVal = first;
  list->pvData[1] = Long(5);
  local->AddRef();
  list->pvData[2].vt = VT_DISPATCH;
  list->pvData[2].pdispVal = local;
  VARIANT array;
  VariantInit(&array);
  array.vt = VT_ARRAY | VT_VARIANT;
  array.parray = list;
  ASSERT_EQ(b.Call(u"SumOf", {array}, &r.v), S_OK);
  // Each of the two objects counts for 11 and the plain element for 5, 27 in all. The second
  // server has to call back to the first server and to this process to get there.
  EXPECT_EQ(r.v.lVal, 11 + 5 + 11);
  VariantClear(&array);
  // An array in a reply: the object comes back as a proxy.
  ASSERT_EQ(b.Get(u"Items", {}, &r.v), S_OK);
  ASSERT_EQ(r.v.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(r.v.parray->cElements, 2u);
  ASSERT_EQ(r.v.parray->pvData[0].vt, VT_DISPATCH);
  {
    DispatchDriver item(r.v.parray->pvData[0].pdispVal);
    Owned pid;
    ASSERT_EQ(item.Get(u"ServerPID", {}, &pid.v), S_OK);
    // The returned object does not live in the first server, so the proxy was bound to the process
    // that owns it.
    EXPECT_NE(pid.v.ulVal, first_pid);
  }
  EXPECT_EQ(r.v.parray->pvData[1].lVal, 7);
  VariantClear(&r.v);
  local->Release();

  // Our references go; the second server's own still reaches the first object.
  a.reset();
  // With the driver gone and the variants holding it cleared, this is the client's last reference,
  // and first must not be used afterwards. The 14 returned below comes from an object that the
  // second server alone keeps alive.
  first->Release();
  ASSERT_EQ(b.Call(u"CallOther", {Long(4)}, &r.v), S_OK);
  EXPECT_EQ(r.v.lVal, 14);
  // Letting go of the kept object lets the servers end.
  VARIANT nothing;
  VariantInit(&nothing);
  nothing.vt = VT_DISPATCH;
  nothing.pdispVal = nullptr;
  EXPECT_EQ(b.Put(u"Other", {}, nothing), S_OK);
  second->Release();
}

// Our own class object, reached over our own endpoint by a connection presented as another
// uid: refused before any object is looked up.
TEST_F(Remote, CallsOfAnotherUidAreRefused) {
  // Registering the class object makes this process a server too, with an endpoint the test can
  // then call directly.
  IClassFactory* factory = sample::NewFactory();
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(sample::kClsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                  &cookie),
            S_OK);
  std::string folder = root_->path() + "/run/com";
  std::string endpoint;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // The dots on both sides keep one process id from matching inside a longer one: 12 is not
    // found in ".123.". Other servers may have files in the same folder.
    if (name.find("." + std::to_string(getpid()) + ".") != std::string::npos) {
      std::ifstream in(entry.path());
      std::getline(in, endpoint);
    }
  }
  ASSERT_FALSE(endpoint.empty());
  // Describes the interface for raw calls, so the replies can be read without the proxies in
  // between.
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
    // Set before the binding is made and used, so that the connection opened for this case carries
    // the chosen identity.
    rpc::TestPresentConnectionsAs(c.uid, c.computer);
    std::u16string text = u"ncalrpc:[" + std::u16string(endpoint.begin(), endpoint.end()) + u"]";
    RPC_BINDING_HANDLE binding = nullptr;
    ASSERT_EQ(RpcBindingFromStringBindingW(reinterpret_cast<RPC_WSTR>(text.data()), &binding),
              RPC_S_OK);
    rpc::Writer w;
    rpc::Reply reply;
    DWORD st = rpc::Call(binding, &client, com::wire::kConnect, w, &reply);
    // A refusal can come at two levels: from the endpoint, as the status of the call, or from the
    // procedure, as an HRESULT in its reply. Either is accepted for the cases that must not get
    // in.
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
    // No object with id 1 is held on this connection, so an allowed caller learns that it is
    // disconnected. A refused caller gets the access error instead, which shows that identity is
    // checked before the lookup.
    EXPECT_EQ(hr, c.allowed ? RPC_E_DISCONNECTED : E_ACCESSDENIED);
    RpcBindingFree(&binding);
  }
  // The override outlives the loop, so it is reset or later connections would still be presented
  // under the last case's computer name.
  rpc::TestPresentConnectionsAs(std::nullopt, std::nullopt);
  CoRevokeClassObject(cookie);
  factory->Release();
}

// The class object of a local server stands in this process; its instances are the server's.
TEST_F(Remote, ClassObjectOfALocalServer) {
  void* f = nullptr;
  ASSERT_EQ(CoGetClassObject(sample::kClsid, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory, &f),
            S_OK);
  auto* factory = static_cast<IClassFactory*>(f);
  void* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), S_OK);
  // Released before the instance is used, so the instance must not depend on the factory that made
  // it.
  factory->Release();
  DispatchDriver d(static_cast<IDispatch*>(object));
  static_cast<IDispatch*>(object)->Release();
  Owned r;
  ASSERT_EQ(d.Get(u"ServerPID", {}, &r.v), S_OK);
  EXPECT_NE(r.v.ulVal, static_cast<ULONG>(getpid()));
}

// An in-process server module serves its class in this process.
TEST(Inproc, ModulesServeTheirClassesInProcess) {
  tsl::testing::ScopedMachineRoot root;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::string module = tsl::testing::TestHelperFile("libtsl_com_sample_module.so");
  const std::u16string key =
      u"CLSID\\" + win::FormatGuidW(sample::kInprocClsid) + u"\\InprocServer32";
  // The registered path is wrapped in quotes, which have to be stripped before the module is
  // loaded.
  SetDefault(key, win::Utf8ToUtf16("\"" + module + "\""));
  void* object = nullptr;
  // The class is registered with an in-process module and no server program, so asking for a local
  // server alone finds nothing. The wider CLSCTX_ALL below does find the module.
  EXPECT_EQ(
      CoCreateInstance(sample::kInprocClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
      REGDB_E_CLASSNOTREG);
  ASSERT_EQ(CoCreateInstance(sample::kInprocClsid, nullptr, CLSCTX_ALL, IID_IDispatch, &object),
            S_OK);
  {
    DispatchDriver d(static_cast<IDispatch*>(object));
    static_cast<IDispatch*>(object)->Release();
    Owned r;
    ASSERT_EQ(d.Get(u"ServerPID", {}, &r.v), S_OK);
    EXPECT_EQ(r.v.ulVal, static_cast<ULONG>(getpid()));
    ASSERT_EQ(d.Call(u"Add", {Long(1)}, &r.v), S_OK);
    EXPECT_EQ(r.v.lVal, 11);
  }
  void* f = nullptr;
  ASSERT_EQ(
      CoGetClassObject(sample::kInprocClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &f),
      S_OK);
  static_cast<IClassFactory*>(f)->Release();
  // The module stays even when a caller frees its handle.
  HMODULE loaded = GetModuleHandleW(reinterpret_cast<LPCWSTR>(win::Utf8ToUtf16(module).c_str()));
  ASSERT_NE(loaded, nullptr);
  // GetModuleHandleW adds no reference, so this call takes away one that the test does not own.
  // The count must stay above zero and the next activation must still work.
  FreeLibrary(loaded);
  EXPECT_GT(win::ModuleReferenceCount(loaded), 0);
  ASSERT_EQ(
      CoCreateInstance(sample::kInprocClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
      S_OK);
  static_cast<IDispatch*>(object)->Release();
  // A module that does not load, and one without the class-object export.
  SetDefault(key, u"/nonexistent/module.so");
  // The registration is read again for each activation, so the new path applies although the
  // earlier module is still loaded. A file that cannot be loaded and a library without the export
  // give different codes.
  EXPECT_EQ(
      CoCreateInstance(sample::kInprocClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
      CO_E_DLLNOTFOUND);
  SetDefault(key, win::Utf8ToUtf16(tsl::testing::BuiltFile("libtsl_platform_com.so")));
  EXPECT_EQ(
      CoCreateInstance(sample::kInprocClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
      CO_E_ERRORINDLL);
  CoUninitialize();
}

// Two COM sessions of one process, each in a machine root of its own (as the hot-folder
// processor's cases run): the second session's sink must be reachable from its own root's
// server, not only from the first root's.
TEST(RemoteSessions, ASecondSessionAdvisesItsSink) {
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE(session);
    tsl::testing::ScopedMachineRoot root;
    // S_OK, and not S_FALSE, means that COM was not already initialised on this thread, so each
    // round really begins a new session.
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    const std::string server = ServerPath();
    SetDefault(u"CLSID\\" + win::FormatGuidW(sample::kClsid) + u"\\LocalServer32",
               std::u16string(server.begin(), server.end()));
    void* o = nullptr;
    ASSERT_EQ(CoCreateInstance(sample::kClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &o),
              S_OK);
    auto* object = static_cast<IDispatch*>(o);
    void* c = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IConnectionPointContainer, &c), S_OK);
    auto* container = static_cast<IConnectionPointContainer*>(c);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(sample::kEventsIid, &point), S_OK);
    Sink* sink = new Sink();
    sink->AddRef();
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    Owned r;
    // The session number is the tick, so the sink of each round must hold exactly its own value,
    // {0} and then {1}.
    EXPECT_EQ(DispatchDriver(object).Call(u"Fire", {Long(session)}, &r.v), S_OK);
    EXPECT_EQ(sink->ticks, std::vector<LONG>({session}));
    // A zero cookie means that Advise failed above. That check does not stop the test, so the
    // references are still released and the session still closed.
    if (cookie) {
      EXPECT_EQ(point->Unadvise(cookie), S_OK);
    }
    point->Release();
    container->Release();
    object->Release();
    sink->Release();
    CoUninitialize();
  }
}

TEST(RemoteAccess, UnknownProgIdIsNotRegistered) {
  tsl::testing::ScopedMachineRoot root;
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"No.Such.Thing", &clsid), REGDB_E_CLASSNOTREG);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  void* object = nullptr;
  // This is the class the other tests activate, but nothing was registered in this fresh root, so
  // their registrations must not be visible here.
  EXPECT_EQ(CoCreateInstance(sample::kClsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
            REGDB_E_CLASSNOTREG);
  CoUninitialize();
}

}  // namespace
