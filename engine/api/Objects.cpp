#include "engine/api/Objects.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "engine/api/ComServer.h"
#include "engine/api/FormObjects.h"
#include "engine/api/FormsCache.h"
#include "engine/api/PrinterStatus.h"
#include "engine/api/Profile.h"
#include "engine/api/TypeLibrary.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace TSL::API {
namespace {

using engine::CTSLModule;
using engine::PrinterStatus;

constexpr size_t kMaxName = 31;
constexpr LCID kUserLocale = 0x0400;

// Holds one module lock from construction to destruction.
struct ModuleLock {
  ModuleLock() { CTSLModule::Get().Lock(); }
  ~ModuleLock() { CTSLModule::Get().Unlock(); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
};

class Printer;

// The last error or the current job, as a small value object inside a status object: its
// reference count is its container's.
class ValueObject final : public com::DispatchObject {
 public:
  ValueObject(IUnknown* container, const char16_t* iface) : container_(container), iface_(iface) {}
  const com::InterfaceDesc& Interface() const override { return API::Interface(iface_); }
  const com::LibraryDesc* Library() const override { return &TslLibrary(); }
  ULONG AddRef() override { return container_->AddRef(); }
  ULONG Release() override { return container_->Release(); }
  void Set(DWORD number, std::u16string text) {
    number_ = number;
    text_ = std::move(text);
  }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT* result) override {
    if (call.member->dispid == 0x60020000) {
      com::ReturnULong(number_, result);
      return S_OK;
    }
    return com::ReturnString(text_, result) == S_OK ? S_OK : E_OUTOFMEMORY;
  }

 private:
  IUnknown* container_;
  const char16_t* iface_;
  DWORD number_ = 0;
  std::u16string text_;
};

// IStatus over a printer's live record (contained in the printer) or over an event's snapshot.
class StatusObject final : public com::DispatchObject {
 public:
  // Live: contained in `printer`, whose count is ours. Snapshot: holds the printer and the
  // snapshot, and a module lock.
  StatusObject(Printer* printer, std::shared_ptr<PrinterStatus> snapshot);
  ~StatusObject() override;
  const com::InterfaceDesc& Interface() const override { return API::Interface(u"IStatus"); }
  const com::LibraryDesc* Library() const override { return &TslLibrary(); }
  ULONG AddRef() override;
  ULONG Release() override;

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT* result) override;

 private:
  PrinterStatus* Record() const;
  Printer* printer_;
  std::shared_ptr<PrinterStatus> snapshot_;
  bool live_;
  std::unique_ptr<ModuleLock> lock_;
  ValueObject error_{this, u"IError"};
  ValueObject job_{this, u"IJob"};
};

class Printer final : public com::DispatchObject,
                      public IConnectionPointContainer,
                      public ISupportErrorInfo,
                      public PrinterStatus::EventConsumer {
 public:
  Printer() : point_(static_cast<IConnectionPointContainer*>(this), DIID_IPrinterEvents) {}

  HRESULT Open(const char16_t* name) {
    full_name_ = name != nullptr ? name : u"Tessaline";
    name_ = full_name_.substr(0, kMaxName);
    PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
    if (!OpenPrinterW(reinterpret_cast<LPCWSTR>(full_name_.c_str()), &handle_, &all) &&
        !OpenPrinterW(reinterpret_cast<LPCWSTR>(full_name_.c_str()), &handle_, nullptr)) {
      handle_ = nullptr;
      return E_FAIL;
    }
    DWORD needed = 0;
    GetPrinterDriverW(handle_, nullptr, 1, nullptr, 0, &needed);
    if (needed == 0 || needed > (1u << 20))
      return E_FAIL;
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterDriverW(handle_, nullptr, 1, buffer.data(), needed, &needed))
      return E_FAIL;
    auto* info = reinterpret_cast<DRIVER_INFO_1W*>(buffer.data());
    if (!info->pName ||
        std::u16string(reinterpret_cast<const char16_t*>(info->pName)) != u"Tessaline")
      return E_FAIL;
    // Events run on the automation thread; a printer made without it (in-process callers)
    // keeps its events for the thread that made it.
    owner_ = engine::EventThread();
    if (!owner_) {
      owner_ = OpenThread(THREAD_SET_CONTEXT, FALSE, GetCurrentThreadId());
      own_owner_ = owner_ != nullptr;
    }
    // Jobs report under the printer's full name, so that is the record followed.
    status_ = &PrinterStatus::Get(full_name_);
    slot_ = status_->Subscribe(this);
    return S_OK;
  }

  const com::InterfaceDesc& Interface() const override { return API::Interface(u"ITSLPrinter"); }
  const com::LibraryDesc* Library() const override { return &TslLibrary(); }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return com::DispatchObject::QueryInterface(iid, object);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0 && BeginDestroy())
      delete this;
    return left;
  }

  // IConnectionPointContainer
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    return com::EnumeratePoints({&point_}, points);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point)
      return E_POINTER;
    *point = nullptr;
    if (iid != DIID_IPrinterEvents)
      return CONNECT_E_NOCONNECTION;
    point_.AddRef();
    *point = &point_;
    return S_OK;
  }
  // ISupportErrorInfo: no error objects are set.
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }

  // PrinterStatus::EventConsumer: on the job's thread, under the record's lock.
  HRESULT OnStateChange(PrinterStatus* status) override { return Queue(1, status); }
  HRESULT OnError(PrinterStatus* status) override { return Queue(2, status); }
  HRESULT OnPrintProgressStep(PrinterStatus* status) override { return Queue(3, status); }

  HRESULT DocsInQueue(LONG* count) {
    DWORD needed = 0;
    GetPrinterW(handle_, 2, nullptr, 0, &needed);
    if (needed == 0 || needed > (1u << 20))
      return E_FAIL;
    std::vector<BYTE> buffer(needed);
    if (!GetPrinterW(handle_, 2, buffer.data(), needed, &needed))
      return E_FAIL;
    *count = static_cast<LONG>(reinterpret_cast<PRINTER_INFO_2W*>(buffer.data())->cJobs);
    return S_OK;
  }
  PrinterStatus* status() const { return status_; }

 protected:
  ~Printer() override {
    profile_.reset();  // writes back pending changes while the handle is open
    point_.DisconnectAll();
    if (own_owner_)
      CloseHandle(owner_);
    if (handle_)
      ClosePrinter(handle_);
  }
  HRESULT QueryOther(REFIID iid, void** object) override {
    if (iid == IID_IConnectionPointContainer) {
      AddRef();
      *object = static_cast<IConnectionPointContainer*>(this);
      return S_OK;
    }
    if (iid == IID_ISupportErrorInfo) {
      AddRef();
      *object = static_cast<ISupportErrorInfo*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }

  HRESULT Call(com::CallArgs& call, VARIANT* result) override {
    switch (call.member->dispid) {
      case 0x60020000:
        return com::ReturnString(name_, result);
      case 0x60020001:
      case 0x60020005: {
        // One profile per printer object: the mode of the first request stays for its life.
        if (!profile_) {
          ProfileOwner owner{static_cast<com::DispatchObject*>(this), handle_, full_name_};
          profile_ =
              CreateContainedProfile(owner, call.member->dispid == 0x60020005 ? call.Long(0) : 0);
          if (!profile_)
            return E_FAIL;
        }
        return com::ReturnObject(ProfileDispatch(profile_.get()), result);
      }
      case 0x60020002:
        return com::ReturnObject(static_cast<IDispatch*>(live_.get()), result);
      case 0x60020003:
        return SetPrinterW(handle_, 0, nullptr, PRINTER_CONTROL_PURGE) ? S_OK : E_FAIL;
      case 0x60020004:
        if (!status_)
          return E_FAIL;
        status_->RequestStop(true);
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  struct Item {
    Printer* printer;
    DISPID dispid;
    std::shared_ptr<PrinterStatus> snapshot;
  };

  // False when the object must live on: an event queued while it was being released holds it.
  bool BeginDestroy() {
    if (!destroying_.exchange(true)) {
      if (status_ && slot_ >= 0)
        status_->Unsubscribe(slot_);  // waits for a notification in progress
      slot_ = -1;
    }
    return refs_ == 0;
  }

  HRESULT Queue(DISPID dispid, PrinterStatus* status) {
    auto* item = new (std::nothrow) Item{this, dispid, PrinterStatus::CreateSnapshot(*status)};
    if (!item)
      return E_OUTOFMEMORY;
    if (destroying_) {
      delete item;
      return S_OK;
    }
    AddRef();
    if (!owner_ || !QueueUserAPC(Deliver, owner_, reinterpret_cast<ULONG_PTR>(item))) {
      delete item;
      Release();
      return E_FAIL;
    }
    return S_OK;
  }

  static void Deliver(ULONG_PTR parameter) {
    auto* item = reinterpret_cast<Item*>(parameter);
    Printer* printer = item->printer;
    const DWORD bit = 1u << (item->dispid - 1);
    if (!(printer->event_mask_ & bit) && FAILED(printer->Fire(item->dispid, item->snapshot)))
      printer->event_mask_ |= bit;
    delete item;
    printer->Release();
  }

  HRESULT Fire(DISPID dispid, const std::shared_ptr<PrinterStatus>& snapshot) {
    HRESULT last = S_OK;
    const size_t slots = point_.SlotCount();
    for (size_t slot = 0; slot < slots; ++slot) {
      IDispatch* sink = point_.SinkAt(slot);
      if (!sink)
        continue;
      VARIANT arg;
      VariantInit(&arg);
      arg.vt = VT_DISPATCH;
      auto* status = new (std::nothrow) StatusObject(this, snapshot);
      if (status) {
        status->AddRef();
        arg.pdispVal = status;
      }
      DISPPARAMS params{&arg, nullptr, 1, 0};
      VARIANT result;
      VariantInit(&result);
      last = sink->Invoke(dispid, IID_NULL, kUserLocale, DISPATCH_METHOD, &params, &result, nullptr,
                          nullptr);
      VariantClear(&result);
      if (status)
        status->Release();
      sink->Release();
    }
    return last;
  }

  friend class StatusObject;
  ModuleLock lock_;
  std::atomic<ULONG> refs_{0};
  std::u16string full_name_, name_;
  HANDLE handle_ = nullptr;
  HANDLE owner_ = nullptr;
  bool own_owner_ = false;
  PrinterStatus* status_ = nullptr;
  int slot_ = -1;
  std::atomic<bool> destroying_{false};
  DWORD event_mask_ = 0;
  com::ConnectionPoint point_;
  std::unique_ptr<StatusObject> live_{new StatusObject(this, nullptr)};
  std::unique_ptr<Profile, void (*)(Profile*)> profile_{nullptr, nullptr};
};

StatusObject::StatusObject(Printer* printer, std::shared_ptr<PrinterStatus> snapshot)
    : printer_(printer), snapshot_(std::move(snapshot)), live_(snapshot_ == nullptr) {
  if (!live_) {
    printer_->AddRef();
    lock_ = std::make_unique<ModuleLock>();
  }
}

StatusObject::~StatusObject() {
  if (!live_)
    printer_->Release();
}

ULONG StatusObject::AddRef() {
  return live_ ? printer_->AddRef() : com::DispatchObject::AddRef();
}

ULONG StatusObject::Release() {
  return live_ ? printer_->Release() : com::DispatchObject::Release();
}

PrinterStatus* StatusObject::Record() const {
  return live_ ? printer_->status() : snapshot_.get();
}

HRESULT StatusObject::Call(com::CallArgs& call, VARIANT* result) {
  PrinterStatus* record = Record();
  switch (call.member->dispid) {
    case 0x60020000:
      if (!record)
        return E_FAIL;
      com::ReturnLong(static_cast<LONG>(record->state()), result);
      return S_OK;
    case 0x60020001:
      if (!record)
        return E_FAIL;
      com::ReturnLong(record->progress(), result);
      return S_OK;
    case 0x60020002: {
      LONG count = 0;
      if (FAILED(printer_->DocsInQueue(&count)))
        return E_FAIL;
      com::ReturnLong(count, result);
      return S_OK;
    }
    case 0x60020003:
    case 0x60020004: {
      const bool error = call.member->dispid == 0x60020003;
      if (record) {
        DWORD number = 0;
        std::u16string text;
        if (error)
          record->ReadError(&number, &text);
        else
          record->ReadJob(&number, &text);
        (error ? error_ : job_).Set(number, std::move(text));
      }
      return com::ReturnObject(static_cast<IDispatch*>(error ? &error_ : &job_), result);
    }
    case 0x60020005:
      if (!record)
        return E_FAIL;
      return com::ReturnString(record->output_file(), result);
  }
  return DISP_E_MEMBERNOTFOUND;
}

class APIWrapper final : public com::DispatchObject {
 public:
  const com::InterfaceDesc& Interface() const override { return API::Interface(u"ITSL"); }
  const com::LibraryDesc* Library() const override { return &TslLibrary(); }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT* result) override {
    switch (call.member->dispid) {
      case 0x60020000: {
        std::u16string name(call.String(0));
        IDispatch* printer = nullptr;
        if (FAILED(CreatePrinter(name.c_str(), &printer)))
          return E_FAIL;
        result->vt = VT_DISPATCH;
        result->pdispVal = printer;
        return S_OK;
      }
      case 0x60020001:
      case 0x6002000B: {
        IDispatch* object = nullptr;
        HRESULT hr = call.member->dispid == 0x6002000B
                         ? CreateFormsCollection(&object)
                         : CreateFormObject(RootFormIdentity(call.Value(0)), &object);
        if (FAILED(hr))
          return hr;
        result->vt = VT_DISPATCH;
        result->pdispVal = object;
        return S_OK;
      }
      case 0x60020002:
        return AddPageFormat(call.String(0), call.Float(1), call.Float(2), call.Long(3));
      case 0x60020003: {
        const uint16_t id = RootFormIdentity(call.Value(0));
        return id == 0xFFFF ? E_FAIL : RemovePageFormat(id);
      }
      case 0x60020004:
        return call.kind == com::InvokeKind::kPut ? PutDefaultPrinter(call.String(0))
                                                  : GetDefaultPrinter(result);
      case 0x60020009:
        com::ReturnFloat(5.4f, result);
        return S_OK;
      case 0x6002000C:
        com::ReturnULong(static_cast<ULONG>(getpid()), result);
        return S_OK;
      case 0x6002000A: {
        IDispatch* profile = nullptr;
        HRESULT hr = CreateFreeProfile(&profile);
        if (FAILED(hr))
          return hr;
        result->vt = VT_DISPATCH;
        result->pdispVal = profile;
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  static HRESULT GetDefaultPrinter(VARIANT* result) {
    DWORD size = 0;
    if (GetDefaultPrinterW(nullptr, &size))
      return E_FAIL;
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      result->vt = VT_BSTR;
      result->bstrVal = nullptr;
      return S_FALSE;
    }
    if (error != ERROR_INSUFFICIENT_BUFFER || size == 0 || size > 4096)
      return E_FAIL;
    std::vector<WCHAR> buffer(size);
    if (!GetDefaultPrinterW(buffer.data(), &size))
      return E_FAIL;
    return com::ReturnString(reinterpret_cast<const char16_t*>(buffer.data()), result);
  }

  static HRESULT PutDefaultPrinter(std::u16string_view name) {
    std::u16string text(name);
    auto* wide = reinterpret_cast<LPCWSTR>(text.c_str());
    if (SetDefaultPrinterW(wide))
      return S_OK;
    if (GetLastError() != ERROR_INVALID_PRINTER_NAME)
      return E_FAIL;
    // Repair the user's printer entries, then try once more.
    HANDLE printer = nullptr;
    if (!OpenPrinterW(wide, &printer, nullptr))
      return E_FAIL;
    HKEY devices = nullptr;
    if (RegCreateKeyExW(
            HKEY_CURRENT_USER,
            reinterpret_cast<LPCWSTR>(u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Devices"),
            0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &devices, nullptr) == ERROR_SUCCESS) {
      DWORD needed = 0;
      GetPrinterW(printer, 5, nullptr, 0, &needed);
      std::vector<BYTE> buffer(needed > 0 && needed < (1u << 20) ? needed : 0);
      if (!buffer.empty() && GetPrinterW(printer, 5, buffer.data(), needed, &needed) &&
          RegQueryValueExW(devices, wide, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        auto* info = reinterpret_cast<PRINTER_INFO_5W*>(buffer.data());
        std::u16string value = u"winspool,";
        if (info->pPortName)
          value += reinterpret_cast<const char16_t*>(info->pPortName);
        if (value.size() >= 1 && value.size() <= 127)
          RegSetValueExW(devices, wide, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
      }
      RegCloseKey(devices);
      HKEY windows = nullptr;
      if (RegCreateKeyExW(HKEY_CURRENT_USER,
                          reinterpret_cast<LPCWSTR>(
                              u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows"),
                          0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &windows,
                          nullptr) == ERROR_SUCCESS)
        RegCloseKey(windows);
    }
    ClosePrinter(printer);
    return SetDefaultPrinterW(wide) ? S_OK : E_FAIL;
  }

  ModuleLock lock_;
};

class Factory final : public win::RefCounted<IClassFactory, IID_IClassFactory> {
 public:
  Factory() : RefCounted(1) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object)
      return E_POINTER;
    *object = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    return CreateAPIWrapper(iid, object);
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      CTSLModule::Get().Lock();
    else
      CTSLModule::Get().Unlock();
    return S_OK;
  }

 private:
  ~Factory() override = default;
};

}  // namespace

HRESULT CreatePrinter(const char16_t* name, IDispatch** printer) {
  *printer = nullptr;
  auto* p = new (std::nothrow) Printer();
  if (!p)
    return E_OUTOFMEMORY;
  p->AddRef();
  HRESULT hr = p->Open(name);
  if (SUCCEEDED(hr))
    *printer = static_cast<com::DispatchObject*>(p);
  else
    p->Release();
  return hr;
}

HRESULT CreateAPIWrapper(REFIID iid, void** object) {
  // Each new root sees the forms the registry holds now, including other writers' new ones.
  engine::FormsCache::Get().Reload(false);
  engine::FormsCache::Get().Reload(true);
  auto* root = new (std::nothrow) APIWrapper();
  if (!root)
    return E_OUTOFMEMORY;
  root->AddRef();
  HRESULT hr = root->QueryInterface(iid, object);
  root->Release();
  return hr;
}

IClassFactory* NewAPIWrapperFactory() {
  return new Factory();
}

}  // namespace TSL::API
