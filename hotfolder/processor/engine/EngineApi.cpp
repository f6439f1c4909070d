/*
 * Reaches the engine's automation objects by name over IDispatch and turns every failed HRESULT
 * here into an EOleError that carries the member's name. The root object runs in the engine's own
 * process and hands out printer objects by name. TPrinter subscribes one sink to such a printer;
 * an event enters the sink's Call, is read into a TSLEvent and goes to the handler bound to it.
 * Connect must come before any use of the root, and ConnectTo before SetHandlers, because
 * connecting clears the handlers.
 */
#include "hotfolder/processor/engine/EngineApi.h"

#include <mutex>

#include "platform/com/Bstr.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Object.h"
#include "platform/com/TypeTables.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace sg {

namespace {

// The engine's printer event interface (IPrinterEvents of its type library).
constexpr IID kPrinterEventsIid = {0x28AD8BCC,
                                   0xF7C6,
                                   0x4664,
                                   {0xB4, 0x75, 0xD7, 0x0F, 0x57, 0x1C, 0x8C, 0x52}};

// A code without a known name gives only its hex form, such as "0x80004005"; otherwise the hex
// follows the name in parentheses.
String FailureText(HRESULT hr) {
  std::string name = win::StatusName(static_cast<DWORD>(hr));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return win::Utf8ToUtf16(name.empty() ? std::string(code) : name + " (" + code + ")");
}

const com::InterfaceDesc& EventsTable() {
  static const com::InterfaceDesc table = [] {
    com::InterfaceDesc d;
    d.name = u"IPrinterEvents";
    d.iid = kPrinterEventsIid;
    d.dispatch_only = true;
    // Call selects the handler by these ids and reads the single argument as the status object, so
    // both must stay in step with this table.
    for (auto [id, name] : {std::pair<DISPID, const char16_t*>{1, u"OnStateChange"},
                            {2, u"OnError"},
                            {3, u"OnPrintProgressStep"}}) {
      d.members.emplace_back(
          id, name, com::InvokeKind::kMethod,
          std::vector<com::ParamDesc>{com::ParamDesc(u"pStatus", com::ValueType::kDispatch)});
    }
    return d;
  }();
  return table;
}

}  // namespace

EOleError::EOleError(std::u16string_view member, HRESULT hr)
    : vcl::Exception(String(member) + u": " + FailureText(hr)), code_(hr) {}

OleVariant::OleVariant(int32_t value) {
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
}

OleVariant::OleVariant(double value) {
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = value;
}

OleVariant::OleVariant(bool value) {
  VariantInit(&v);
  v.vt = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool cannot be stored as it is.
  v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

OleVariant::OleVariant(std::u16string_view text) {
  VariantInit(&v);
  v.vt = VT_BSTR;
  // The view need not end in a null, so the length is passed; the variant owns the string and
  // VariantClear frees it.
  v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Converts whatever type the engine returns, so a VT_R8 of 2.0 read through GetInt gives 2. A
// value that cannot be converted raises under the property's name, just like a failed read. The
// out variant must already be initialized.
void TAutoObject::Get(std::u16string_view name, VARTYPE type, OleVariant* out) {
  OleVariant raw;
  HRESULT hr = driver_.Get(name, {}, &raw.v);
  if (SUCCEEDED(hr))
    hr = VariantChangeType(&out->v, &raw.v, 0, type);
  if (FAILED(hr))
    throw EOleError(name, hr);
}

std::unique_ptr<TAutoObject> TAutoObject::Object(std::u16string_view name,
                                                 const std::vector<VARIANT>& args) {
  OleVariant raw;
  HRESULT hr = driver_.Get(name, args, &raw.v);
  // An empty or non-object result counts as a type mismatch, so callers never get a null pointer
  // back.
  if (SUCCEEDED(hr) && (raw.v.vt != VT_DISPATCH || raw.v.pdispVal == nullptr))
    hr = DISP_E_TYPEMISMATCH;
  if (FAILED(hr))
    throw EOleError(name, hr);
  return std::make_unique<TAutoObject>(raw.v.pdispVal);
}

// "Adjustments.Crop" reads Adjustments from this object, then Crop from that one. An empty path
// returns null.
std::unique_ptr<TAutoObject> TAutoObject::Path(std::u16string_view path) {
  std::unique_ptr<TAutoObject> current;
  TAutoObject* at = this;
  while (!path.empty()) {
    size_t dot = path.find(u'.');
    std::u16string_view name = path.substr(0, dot);
    // The child is fetched before the assignment destroys its parent, so the object being called
    // is still alive.
    current = at->Object(name);
    at = current.get();
    // Without the npos test, dot + 1 would wrap to 0 and the last name would repeat forever.
    path = dot == std::u16string_view::npos ? std::u16string_view() : path.substr(dot + 1);
  }
  return current;
}

int32_t TAutoObject::GetInt(std::u16string_view name) {
  OleVariant v;
  Get(name, VT_I4, &v);
  return v.v.lVal;
}

double TAutoObject::GetDouble(std::u16string_view name) {
  OleVariant v;
  Get(name, VT_R8, &v);
  return v.v.dblVal;
}

String TAutoObject::GetString(std::u16string_view name) {
  OleVariant v;
  Get(name, VT_BSTR, &v);
  // A null BSTR is a valid empty string in COM.
  return v.v.bstrVal ? String(v.v.bstrVal, SysStringLen(v.v.bstrVal)) : String();
}

void TAutoObject::Put(std::u16string_view name, const OleVariant& value) {
  HRESULT hr = driver_.Put(name, {}, value.v);
  if (FAILED(hr))
    throw EOleError(name, hr);
}

// ---- TPrinter --------------------------------------------------------------------------

class TPrinter::Sink final : public com::DispatchObject {
 public:
  const com::InterfaceDesc& Interface() const override { return EventsTable(); }

  // Swaps all three handlers under one lock. The printer is borrowed, and Call uses it only when
  // the event has a handler.
  void Set(Handler state, Handler error, Handler progress, TAutoObject* printer) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    error_ = std::move(error);
    progress_ = std::move(progress);
    printer_ = printer;
  }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT*) override {
    Handler handler;
    TAutoObject* printer = nullptr;
    {
      // Handlers are copied here and run after the lock is released, so one that calls SetHandlers
      // does not deadlock.
      std::lock_guard lock(mutex_);
      switch (call.member->dispid) {
        case 1:
          handler = state_;
          break;
        case 2:
          handler = error_;
          break;
        default:
          handler = progress_;
          break;
      }
      printer = printer_;
    }
    IDispatch* status = call.args[0].vt == VT_DISPATCH ? call.args[0].pdispVal : nullptr;
    if (!handler || status == nullptr)
      return S_OK;
    // The status is read inside the handler, while the engine waits for it.
    TSLEvent event;
    try {
      TAutoObject s(status);
      event.output_file = s.GetString(u"OutputFileName");
      // A blank name falls back to the printer's own status; if that read fails too, the fields
      // below keep their defaults.
      if (vcl::Trim(event.output_file).empty() && printer != nullptr)
        event.output_file = printer->Object(u"Status")->GetString(u"OutputFileName");
      // Engine state 0 is reported as 1, while 0 is the default left when reading stops before
      // this line.
      event.state = static_cast<uint32_t>(s.GetInt(u"State")) + 1;
      auto job = s.Object(u"Job");
      event.job_id = job->GetInt(u"ID");
      event.job_name = job->GetString(u"Name");
      // Only OnError fills the error fields; the other events leave code 0 and no text.
      if (call.member->dispid == 2) {
        auto last = s.Object(u"LastError");
        event.error_code = static_cast<uint32_t>(last->GetInt(u"Code"));
        event.error_text = last->GetString(u"Description");
      }
    } catch (const vcl::Exception&) {
      // An event whose status cannot be read still counts with what was read.
    }
    handler(event);
    return S_OK;
  }

 private:
  std::mutex mutex_;
  Handler state_, error_, progress_;
  TAutoObject* printer_ = nullptr;
};

// This reference is held until the destructor, so the same sink serves every later ConnectTo.
TPrinter::TPrinter() : sink_(new Sink) {
  sink_->AddRef();
}

TPrinter::~TPrinter() {
  Disconnect();
  sink_->Release();
}

void TPrinter::ConnectTo(IDispatch* printer) {
  Disconnect();
  printer_ = std::make_unique<TAutoObject>(printer);
  void* c = nullptr;
  HRESULT hr = printer->QueryInterface(IID_IConnectionPointContainer, &c);
  if (SUCCEEDED(hr)) {
    auto* container = static_cast<IConnectionPointContainer*>(c);
    hr = container->FindConnectionPoint(kPrinterEventsIid, &point_);
    container->Release();
  }
  if (SUCCEEDED(hr))
    hr = point_->Advise(sink_, &cookie_);
  if (FAILED(hr)) {
    // Clearing the point keeps a later Disconnect from calling Unadvise with a cookie that was
    // never issued.
    if (point_ != nullptr) {
      point_->Release();
      point_ = nullptr;
    }
    throw EOleError(u"Advise", hr);
  }
}

void TPrinter::Disconnect() {
  // Handlers go first, so an event arriving during Unadvise finds none and is dropped.
  SetHandlers(nullptr, nullptr, nullptr);
  if (point_ != nullptr) {
    point_->Unadvise(cookie_);
    point_->Release();
    point_ = nullptr;
  }
  printer_.reset();
}

// Also passes the current printer to the sink, which needs it for the output name fallback.
void TPrinter::SetHandlers(Handler on_state_change, Handler on_error, Handler on_progress) {
  sink_->Set(std::move(on_state_change), std::move(on_error), std::move(on_progress),
             printer_.get());
}

// ---- TAPIWrapper ------------------------------------------------------------------------

void TAPIWrapper::Connect() {
  root_.reset();
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(u"TSL.APIWrapper", &clsid);
  void* p = nullptr;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &p);
  if (FAILED(hr))
    throw EOleError(u"TSL.APIWrapper", hr);
  auto* object = static_cast<IDispatch*>(p);
  root_ = std::make_unique<TAutoObject>(object);
  // Gives back the creation reference; the wrapper relies on its driver holding its own.
  object->Release();
}

TAutoObject& TAPIWrapper::Root() {
  if (!root_)
    throw EOleError(u"TSL.APIWrapper", CO_E_NOTINITIALIZED);
  return *root_;
}

std::unique_ptr<TAutoObject> TAPIWrapper::Printers(std::u16string_view name) {
  // Must outlive the call: the argument list holds a shallow copy that points at this string.
  OleVariant arg(name);
  return Root().Object(u"Printers", {arg.v});
}

}  // namespace sg
