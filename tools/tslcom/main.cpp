// tslcom: calls members of automation objects by name, as a script client would.
//   tslcom [--root DIR] call PROGID|{CLSID} EXPR
//   tslcom [--root DIR] each PROGID EXPR
//   tslcom [--root DIR] events PROGID EXPR [--count N] [--timeout S] [--fail NAME]...
//   tslcom [--root DIR] members PROGID [EXPR]
// EXPR is Member[(args)]{.Member[(args)]}[=value]; an argument may name its parameter
// (`name:=value`) after the positional ones. Members and enumeration names come from the type
// information the server names. Failures print the HRESULT's name and value on stderr and exit
// 1; usage errors exit 2.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/api/TypeLibrary.h"
#include "platform/com/Com.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/TypeLib.h"
#include "platform/win/CodePage.h"
#include "platform/win/Guid.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"
#include "tools/cli/Cli.h"
#include "tools/tslcom/Expression.h"

namespace {

using tslcom::Argument;
using tslcom::Expression;

constexpr const char* kUsage =
    "usage: tslcom [--root DIR] call PROGID|{CLSID} EXPR\n"
    "       tslcom [--root DIR] each PROGID EXPR\n"
    "       tslcom [--root DIR] events PROGID EXPR [--count N] [--timeout S] [--fail NAME]...\n"
    "       tslcom [--root DIR] members PROGID [EXPR]\n";

// Returns the exit code 1, so a caller can print the failure and leave with a single return.
int Fail(HRESULT hr) {
  std::string name = win::StatusName(static_cast<DWORD>(hr));
  std::fprintf(stderr, "tslcom: %s (0x%08X)\n", name.empty() ? "HRESULT" : name.c_str(),
               static_cast<unsigned>(hr));
  return 1;
}

// Owns one VARIANT and clears it at the end of the scope. Copying is disabled because two copies
// would free the same string or release the same object twice.
struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  ~Variant() { VariantClear(&v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

// Gives the text printed for a value. Objects are only marked as present or absent, not called,
// and types without a case become "(value)". Empty and null give an empty string, so printing them
// yields a blank line.
std::string Format(const VARIANT& v) {
  char buffer[64];
  switch (v.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return {};
    case VT_I2:
      return std::to_string(v.iVal);
    case VT_I4:
      return std::to_string(v.lVal);
    case VT_UI4:
      return std::to_string(v.ulVal);
    case VT_R4:
      std::snprintf(buffer, sizeof(buffer), "%g", static_cast<double>(v.fltVal));
      return buffer;
    case VT_R8:
      // Fifteen digits keep 0.1 as 0.1, where seventeen would print 0.10000000000000001.
      std::snprintf(buffer, sizeof(buffer), "%.15g", v.dblVal);
      return buffer;
    case VT_BOOL:
      return v.boolVal ? "true" : "false";
    case VT_BSTR:
      // The length comes from the BSTR itself, so text with embedded zero characters is not cut
      // short.
      return v.bstrVal ? win::Utf16ToUtf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)))
                       : "";
    case VT_ERROR:
      std::snprintf(buffer, sizeof(buffer), "error 0x%08X", static_cast<unsigned>(v.scode));
      return buffer;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      return v.punkVal ? "(object)" : "(nothing)";
    default:
      return "(value)";
  }
}

HRESULT Activate(const std::string& name, IDispatch** object) {
  CLSID clsid{};
  std::u16string wide(name.begin(), name.end());
  // A leading brace selects the CLSID form, which is parsed here without a ProgID lookup. A
  // malformed one is reported as an unregistered class.
  HRESULT hr = name.size() > 0 && name[0] == '{'
                   ? (win::ParseGuid(std::string_view(name), &clsid) ? S_OK : REGDB_E_CLASSNOTREG)
                   : CLSIDFromProgID(wide.c_str(), &clsid);
  if (FAILED(hr))
    return hr;
  void* p = nullptr;
  // CLSCTX_LOCAL_SERVER asks for a server in a process of its own, so a class registered only as
  // an in-process library does not activate.
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &p);
  *object = static_cast<IDispatch*>(p);
  return hr;
}

// Strings of a type-information call, freed when it goes.
struct Names {
  // Slot 0 takes the member's name and the rest its parameters, so up to 71 parameter names fit.
  // Only the first `count` slots are freed.
  BSTR items[72] = {};
  UINT count = 0;
  ~Names() {
    for (UINT i = 0; i < count; ++i)
      SysFreeString(items[i]);
  }
};

// The object's interface and its library's enumerations from the type information the server
// names (the library registered for it is loaded here).
HRESULT DescribeByTypeInfo(IDispatch* object, com::RemoteDescription* d) {
  // Runs in two passes: the functions of the object's own interface become members, then the
  // constants of each enumeration in the containing library become enum_values. A failure in the
  // first pass skips the second but still reaches the releases at the end. `d` may be partly
  // filled when this fails.
  ITypeInfo* info = nullptr;
  if (HRESULT hr = object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info); FAILED(hr))
    return hr;
  TYPEATTR* attr = nullptr;
  HRESULT hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) {
    info->Release();
    return hr;
  }
  BSTR name = nullptr;
  // Only the name is asked for; the null arguments skip the documentation string, help context and
  // help file.
  info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
  d->interface_name = name ? name : u"";
  SysFreeString(name);
  for (UINT i = 0; i < attr->cFuncs && SUCCEEDED(hr); ++i) {
    FUNCDESC* f = nullptr;
    hr = info->GetFuncDesc(i, &f);
    if (FAILED(hr))
      break;
    com::RemoteMember m;
    m.dispid = f->memid;
    m.kind = f->invkind == INVOKE_PROPERTYPUT   ? com::InvokeKind::kPut
             : f->invkind == INVOKE_PROPERTYGET ? com::InvokeKind::kGet
                                                : com::InvokeKind::kMethod;
    m.hidden = (f->wFuncFlags & FUNCFLAG_FHIDDEN) != 0;
    Names names;
    info->GetNames(f->memid, names.items, 72, &names.count);
    m.name = names.count ? names.items[0] : u"";
    // The value a put takes has no name of its own.
    const SHORT params = f->cParams - (f->invkind == INVOKE_PROPERTYPUT ? 1 : 0);
    // GetNames puts the member first, so parameter p is item p + 1. For a put with cParams 2, such
    // as an indexed property, params is 1 and only the index is listed. The second test stops
    // early when the server gives fewer names than parameters.
    for (SHORT p = 0; p < params && static_cast<UINT>(p) + 1 < names.count; ++p) {
      const bool optional = f->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FOPT;
      m.params.push_back((optional ? u"[opt] " : u"") + std::u16string(names.items[p + 1]));
    }
    info->ReleaseFuncDesc(f);
    d->members.push_back(std::move(m));
  }
  // The attributes belong to `info` and are given back through it, so this must come before its
  // release. The loop above still needs cFuncs, so it cannot come earlier either.
  info->ReleaseTypeAttr(attr);
  ITypeLib* library = nullptr;
  if (SUCCEEDED(hr))
    hr = info->GetContainingTypeLib(&library, nullptr);
  info->Release();
  // SUCCEEDED(hr) is tested first because `library` is still null when an earlier call failed.
  for (UINT t = 0; SUCCEEDED(hr) && t < library->GetTypeInfoCount(); ++t) {
    TYPEKIND kind{};
    ITypeInfo* type = nullptr;
    if (FAILED(library->GetTypeInfoType(t, &kind)) || kind != TKIND_ENUM ||
        FAILED(library->GetTypeInfo(t, &type)))
      continue;
    // There is no count to go by here: the constants are read until GetVarDesc refuses an index
    // past the last one.
    for (UINT v = 0;; ++v) {
      VARDESC* var = nullptr;
      if (FAILED(type->GetVarDesc(v, &var)))
        break;
      Names names;
      if (SUCCEEDED(type->GetNames(var->memid, names.items, 1, &names.count)) && names.count)
        d->enum_values.emplace_back(names.items[0], var->varValue.lVal);
      type->ReleaseVarDesc(var);
    }
    type->Release();
  }
  if (library)
    library->Release();
  return hr;
}

// The object's members and enumerations: from its type information, else (a server whose
// library is not registered here) as the server describes them.
HRESULT Describe(IDispatch* object, com::RemoteDescription* d) {
  // A failed attempt may already have added members, so the description is emptied before the
  // server is asked. Otherwise members could appear twice.
  if (SUCCEEDED(DescribeByTypeInfo(object, d)))
    return S_OK;
  *d = com::RemoteDescription();
  return com::DescribeObject(object, d);
}

// Fills `out` with a value that the caller must clear. `object` matters only for enumeration
// names, which are looked up in the library of the object the member is called on.
HRESULT ToVariant(IDispatch* object, const Argument& a, VARIANT* out) {
  VariantInit(out);
  switch (a.kind) {
    case Argument::kInteger:
      // Takes the first type that holds the number: 5 becomes VT_I4, 3000000000 becomes VT_UI4,
      // and 5000000000 or -3000000000 becomes VT_R8. A double is exact only up to 2^53, so larger
      // integers may be rounded.
      if (a.integer >= INT32_MIN && a.integer <= INT32_MAX) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(a.integer);
      } else if (a.integer >= 0 && a.integer <= UINT32_MAX) {
        out->vt = VT_UI4;
        out->ulVal = static_cast<ULONG>(a.integer);
      } else {
        out->vt = VT_R8;
        out->dblVal = static_cast<double>(a.integer);
      }
      return S_OK;
    case Argument::kReal:
      out->vt = VT_R8;
      out->dblVal = a.real;
      return S_OK;
    case Argument::kBool:
      out->vt = VT_BOOL;
      // VARIANT_TRUE is -1, not 1, so the flag cannot simply be assigned.
      out->boolVal = a.flag ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    case Argument::kString:
      out->vt = VT_BSTR;
      out->bstrVal = SysAllocStringLen(a.text.data(), static_cast<UINT>(a.text.size()));
      return out->bstrVal ? S_OK : E_OUTOFMEMORY;
    case Argument::kName: {
      // An enumeration member of the server's library.
      com::RemoteDescription d;
      // The description is built anew for each name, which costs a round of calls on the type
      // information for every enumeration argument.
      if (HRESULT hr = Describe(object, &d); FAILED(hr))
        return hr;
      for (const auto& [name, value] : d.enum_values) {
        // Case is ignored and the first match wins, so if two enumerations share a constant name,
        // the one earlier in the library is used.
        if (win::EqualsIgnoreCase(name, a.text)) {
          out->vt = VT_I4;
          out->lVal = value;
          return S_OK;
        }
      }
      return DISP_E_UNKNOWNNAME;
    }
  }
  return E_INVALIDARG;
}

// Owns the converted arguments of one step. The VARIANTs are kept bare so that the vectors can go
// to the driver as they are, which is why the destructor has to clear them.
struct Args {
  std::vector<VARIANT> values;
  std::vector<std::pair<std::u16string, VARIANT>> named;
  ~Args() {
    for (auto& v : values)
      VariantClear(&v);
    for (auto& n : named)
      VariantClear(&n.second);
  }
};

// Stops at the first argument that cannot be converted. Those already converted stay in `out`,
// whose destructor clears them.
HRESULT Convert(IDispatch* object, const std::vector<Argument>& in, Args* out) {
  for (const Argument& a : in) {
    VARIANT v;
    if (HRESULT hr = ToVariant(object, a, &v); FAILED(hr))
      return hr;
    if (a.parameter.empty())
      out->values.push_back(v);
    else
      out->named.emplace_back(a.parameter, v);
  }
  return S_OK;
}

// Walks the expression from `root`: every step but the last must give an object. The last
// step's value (or the put) lands in `result`.
HRESULT Evaluate(IDispatch* root, const Expression& e, VARIANT* result) {
  // `current` always carries a reference of its own, even while it is the root. That lets every
  // step, and the exit after the loop, release it in the same way without touching the caller's
  // reference.
  root->AddRef();
  IDispatch* current = root;
  HRESULT hr = S_OK;
  for (size_t i = 0; i < e.steps.size(); ++i) {
    const auto& step = e.steps[i];
    Args args;
    hr = Convert(current, step.args, &args);
    if (FAILED(hr))
      break;
    com::DispatchDriver driver(current);
    const bool last = i + 1 == e.steps.size();
    if (last && e.has_value) {
      VARIANT value;
      // The value is converted against the object that has the last member, so in A.B=Name the
      // constant is looked up through what A returned.
      hr = ToVariant(current, e.value, &value);
      // A put takes positional arguments only; with a named one it is refused before the server is
      // called.
      if (SUCCEEDED(hr))
        hr = args.named.empty() ? driver.Put(step.member, args.values, value) : DISP_E_NONAMEDARGS;
      // ToVariant initializes the value before anything can fail, so clearing it is valid on both
      // paths. `result` is left as the caller passed it.
      VariantClear(&value);
      break;
    }
    Variant out;
    hr = args.named.empty() ? driver.Call(step.member, args.values, &out.v)
                            : driver.CallNamed(step.member, args.values, args.named, &out.v);
    if (FAILED(hr))
      break;
    if (last) {
      *result = out.v;
      // The line above copied the bits, so ownership has moved to `result`. Without this reset the
      // destructor of `out` would free what the caller now holds.
      VariantInit(&out.v);
      break;
    }
    // Either interface type will do, and punkVal reads both because IDispatch derives from
    // IUnknown. A number, a string or a null object in the middle of an expression ends the walk
    // here.
    if ((out.v.vt != VT_DISPATCH && out.v.vt != VT_UNKNOWN) || !out.v.punkVal) {
      hr = DISP_E_TYPEMISMATCH;
      break;
    }
    void* next = nullptr;
    // The query adds a reference for `next`, so it outlives `out`, which drops its own at the end
    // of this pass.
    hr = out.v.punkVal->QueryInterface(IID_IDispatch, &next);
    if (FAILED(hr))
      break;
    current->Release();
    current = static_cast<IDispatch*>(next);
  }
  current->Release();
  return hr;
}

// Evaluates an expression that has to end in an object and gives the caller a reference to it. An
// expression with =value does not fit: the put is made, but the result stays VT_EMPTY and the type
// test fails.
HRESULT EvaluateObject(IDispatch* root, const Expression& e, IDispatch** object) {
  Variant out;
  HRESULT hr = Evaluate(root, e, &out.v);
  if (FAILED(hr))
    return hr;
  if ((out.v.vt != VT_DISPATCH && out.v.vt != VT_UNKNOWN) || !out.v.punkVal)
    return DISP_E_TYPEMISMATCH;
  void* p = nullptr;
  hr = out.v.punkVal->QueryInterface(IID_IDispatch, &p);
  *object = static_cast<IDispatch*>(p);
  return hr;
}

// ---- events ----

const com::InterfaceDesc& EventsTable() {
  // Built on the first call and shared afterwards; the language makes this initialization safe
  // across threads. The numbers are the dispatch identifiers by which incoming events are matched
  // to names, so they must agree with the server's event interface.
  static const com::InterfaceDesc table = [] {
    using com::InvokeKind;
    using com::ParamDesc;
    using com::ValueType;
    com::InterfaceDesc d;
    d.name = u"IPrinterEvents";
    d.iid = TSL::API::DIID_IPrinterEvents;
    d.dispatch_only = true;
    for (auto [id, name] : {std::pair<DISPID, const char16_t*>{1, u"OnStateChange"},
                            {2, u"OnError"},
                            {3, u"OnPrintProgressStep"}})
      d.members.emplace_back(id, name, InvokeKind::kMethod,
                             std::vector<ParamDesc>{ParamDesc(u"pStatus", ValueType::kDispatch)});
    return d;
  }();
  return table;
}

// Receives the printer events and prints one line for each. Call may run on a thread of the COM
// runtime while the main thread sits in Wait, so seen_ is touched only under mutex_.
class EventSink final : public com::DispatchObject {
 public:
  explicit EventSink(std::set<std::u16string> failing) : failing_(std::move(failing)) {}
  const com::InterfaceDesc& Interface() const override { return EventsTable(); }

  // Waits for `count` events (0: any number) or the timeout; the number seen.
  int Wait(int count, int timeout_s) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    // With a count of 0 the condition is never true, so the wait lasts for the whole timeout.
    // Otherwise it ends as soon as enough events have been counted.
    cv_.wait_until(lock, deadline, [&] { return count > 0 && seen_ >= count; });
    return seen_;
  }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT*) override {
    std::string line = win::Utf16ToUtf8(call.member->name);
    // An argument that is not an object leaves `status` null, and the line then holds only the
    // event's name.
    IDispatch* status = call.args[0].vt == VT_DISPATCH ? call.args[0].pdispVal : nullptr;
    if (status) {
      // The argument is read inside the handler, while the server waits for it.
      com::DispatchDriver d(status);
      for (const char16_t* member : {u"State", u"Progress", u"DocsInQueue"}) {
        Variant v;
        HRESULT hr = d.Get(member, {}, &v.v);
        // A property that cannot be read shows as "?", so one failure does not lose the event.
        line += " " + win::Utf16ToUtf8(member) + "=" + (SUCCEEDED(hr) ? Format(v.v) : "?");
      }
      line += " LastError=" + Nested(d, u"LastError", u"Code");
      line += " Job=" + Nested(d, u"Job", u"ID");
      Variant file;
      line += " OutputFileName=" +
              (SUCCEEDED(d.Get(u"OutputFileName", {}, &file.v)) ? Format(file.v) : "?");
    }
    {
      // Taken only after the status has been read, so the calls back to the server do not hold the
      // lock. Printing and counting together keeps lines whole and ensures that Wait sees an event
      // only once its line is out.
      std::lock_guard<std::mutex> lock(mutex_);
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      ++seen_;
    }
    cv_.notify_all();
    // Comes after the counting, so an event answered with a failure is still printed and still
    // counts towards --count.
    for (const auto& name : failing_) {
      if (win::EqualsIgnoreCase(name, call.member->name))
        return E_FAIL;
    }
    return S_OK;
  }

 private:
  // Reads a member of an object that is itself a property, such as LastError.Code. A failed read
  // and a missing object both give "?".
  static std::string Nested(com::DispatchDriver& d,
                            const char16_t* object,
                            const char16_t* member) {
    Variant o;
    if (FAILED(d.Get(object, {}, &o.v)) || o.v.vt != VT_DISPATCH || !o.v.pdispVal)
      return "?";
    com::DispatchDriver inner(o.v.pdispVal);
    Variant v;
    if (FAILED(inner.Get(member, {}, &v.v)))
      return "?";
    // Error codes are shown in hexadecimal: 5 prints as 0x00000005.
    if (v.v.vt == VT_UI4 && win::EqualsIgnoreCase(member, u"Code")) {
      char buffer[16];
      std::snprintf(buffer, sizeof(buffer), "0x%08X", static_cast<unsigned>(v.v.ulVal));
      return buffer;
    }
    return Format(v.v);
  }

  std::set<std::u16string> failing_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int seen_ = 0;
};

int RunEvents(IDispatch* root,
              const Expression& e,
              int count,
              int timeout_s,
              std::set<std::u16string> failing) {
  IDispatch* object = nullptr;
  HRESULT hr = EvaluateObject(root, e, &object);
  if (FAILED(hr))
    return Fail(hr);
  void* c = nullptr;
  // Connecting takes three steps: the object gives its container, the container gives the point
  // for this event interface, and Advise attaches the sink. The container is released as soon as
  // it has been asked.
  hr = object->QueryInterface(IID_IConnectionPointContainer, &c);
  IConnectionPoint* point = nullptr;
  if (SUCCEEDED(hr)) {
    hr = static_cast<IConnectionPointContainer*>(c)->FindConnectionPoint(
        TSL::API::DIID_IPrinterEvents, &point);
    static_cast<IConnectionPointContainer*>(c)->Release();
  }
  if (FAILED(hr)) {
    object->Release();
    return Fail(hr);
  }
  auto* sink = new EventSink(std::move(failing));
  // This reference keeps the sink alive for the whole function, whatever the connection point does
  // with its own.
  sink->AddRef();
  DWORD cookie = 0;
  hr = point->Advise(sink, &cookie);
  if (FAILED(hr)) {
    point->Release();
    object->Release();
    sink->Release();
    return Fail(hr);
  }
  // Flushed at once, so a reader on a pipe learns that the sink is attached before the wait
  // begins.
  std::printf("connected\n");
  std::fflush(stdout);
  // The number seen is not used, so running into the timeout also ends with exit code 0.
  sink->Wait(count, timeout_s);
  // Detaches before the releases, so the server is told to stop sending events while the sink is
  // still held here.
  point->Unadvise(cookie);
  point->Release();
  object->Release();
  sink->Release();
  return 0;
}

int RunEach(IDispatch* root, const Expression& e) {
  IDispatch* object = nullptr;
  HRESULT hr = EvaluateObject(root, e, &object);
  if (FAILED(hr))
    return Fail(hr);
  com::DispatchDriver d(object);
  // From here on the object is reached only through `d`, so this order relies on the driver
  // holding a reference of its own.
  object->Release();
  Variant list;
  // _NewEnum is the automation convention for a collection's enumerator, the one a script's For
  // Each uses.
  hr = d.Get(u"_NewEnum", {}, &list.v);
  if (FAILED(hr))
    return Fail(hr);
  if ((list.v.vt != VT_UNKNOWN && list.v.vt != VT_DISPATCH) || !list.v.punkVal)
    return Fail(DISP_E_TYPEMISMATCH);
  void* p = nullptr;
  hr = list.v.punkVal->QueryInterface(IID_IEnumVARIANT, &p);
  if (FAILED(hr))
    return Fail(hr);
  auto* items = static_cast<IEnumVARIANT*>(p);
  for (;;) {
    Variant item;
    ULONG fetched = 0;
    hr = items->Next(1, &item.v, &fetched);
    if (FAILED(hr)) {
      items->Release();
      return Fail(hr);
    }
    // The end of the list is S_FALSE, which is not a failure code, so it shows only in the fetched
    // count.
    if (fetched == 0)
      break;
    // An object in a list is shown by its name when it has one.
    if (item.v.vt == VT_DISPATCH && item.v.pdispVal) {
      com::DispatchDriver element(item.v.pdispVal);
      Variant name;
      // An object without a readable string Name falls through and is printed as "(object)".
      if (SUCCEEDED(element.Get(u"Name", {}, &name.v)) && name.v.vt == VT_BSTR) {
        std::printf("%s\n", Format(name.v).c_str());
        continue;
      }
    }
    std::printf("%s\n", Format(item.v).c_str());
  }
  items->Release();
  return 0;
}

int RunMembers(IDispatch* object) {
  com::RemoteDescription d;
  if (HRESULT hr = Describe(object, &d); FAILED(hr))
    return Fail(hr);
  std::printf("%s\n", win::Utf16ToUtf8(d.interface_name).c_str());
  // Indexed by the numeric value of com::InvokeKind, so the order must follow that enumeration.
  static const char* kKinds[] = {"method", "get", "put"};
  for (const auto& m : d.members) {
    std::string params;
    for (const auto& p : m.params)
      params += (params.empty() ? "" : ", ") + win::Utf16ToUtf8(p);
    std::printf("  0x%08X %-6s %s(%s)%s\n", static_cast<unsigned>(m.dispid),
                kKinds[static_cast<int>(m.kind)], win::Utf16ToUtf8(m.name).c_str(), params.c_str(),
                m.hidden ? " hidden" : "");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (int rc = cli::Start("tslcom", kUsage, &argc, argv); rc >= 0)
    return rc;
  std::vector<std::string> args = cli::Arguments(argc, argv);
  if (args.size() < 2) {
    return cli::Usage();
  }
  const std::string command = args[0];
  const std::string progid = args[1];
  Expression e;
  std::string error;
  const bool needs_expression = command == "call" || command == "each" || command == "events";
  if (needs_expression && args.size() < 3) {
    return cli::Usage();
  }
  // Parsed before COM is started, so a mistake in the expression is a usage error and no server is
  // launched for it.
  if (args.size() >= 3 && !tslcom::ParseExpression(args[2], &e, &error)) {
    return cli::Usage(error);
  }
  int count = 0, timeout_s = 30;
  std::set<std::u16string> failing;
  if (command == "events") {
    for (size_t i = 3; i < args.size(); ++i) {
      // Every option of `events` takes a value, so one check covers them all: a last word standing
      // alone is an error whatever it is.
      if (i + 1 >= args.size()) {
        return cli::Usage();
      }
      if (args[i] == "--count") {
        // Text that is not a number gives 0, which means any number of events.
        count = std::atoi(args[++i].c_str());
      } else if (args[i] == "--timeout") {
        timeout_s = std::atoi(args[++i].c_str());
      } else if (args[i] == "--fail") {
        std::string name = args[++i];
        failing.insert(std::u16string(name.begin(), name.end()));
      } else {
        return cli::Usage();
      }
    }
  } else if (command == "call" || command == "each") {
    if (args.size() != 3) {
      return cli::Usage();
    }
  } else if (command != "members" || args.size() > 3) {
    return cli::Usage();
  }

  // In the multithreaded apartment, incoming event calls arrive on other threads, so the main
  // thread can block in Wait. A single-threaded apartment would need a message loop there.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IDispatch* root = nullptr;
  HRESULT hr = Activate(progid, &root);
  if (FAILED(hr))
    return Fail(hr);
  int rc = 0;
  if (command == "call") {
    Variant result;
    hr = Evaluate(root, e, &result.v);
    if (FAILED(hr))
      rc = Fail(hr);
    else if (!e.has_value)
      std::printf("%s\n", Format(result.v).c_str());
  } else if (command == "each") {
    rc = RunEach(root, e);
  } else if (command == "events") {
    rc = RunEvents(root, e, count, timeout_s, std::move(failing));
  } else {
    IDispatch* object = root;
    // The extra reference lets the root and an evaluated object be released alike below. Without
    // an expression `hr` is still the success of Activate.
    root->AddRef();
    if (!e.steps.empty()) {
      object->Release();
      object = nullptr;
      hr = EvaluateObject(root, e, &object);
    }
    rc = FAILED(hr) ? Fail(hr) : RunMembers(object);
    if (object)
      object->Release();
  }
  root->Release();
  // _exit does not flush stdio, so output still in the buffer would be lost without this.
  std::fflush(stdout);
  // Leaves without tearing down the RPC runtime's threads.
  _exit(rc);
}
