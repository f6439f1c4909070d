/*
 * Implements a small automation object, the class factory that creates it and a count of live
 * objects. A static table describes the interfaces, members, enumeration and class, and Sample
 * hands it to its DispatchObject base through Interface() and Library(). A call arrives in
 * Sample::Call with the matched table row, whose dispid picks the code to run, so the table and
 * the switch have to change together. Events go the other way: Fire walks the sinks held by the
 * connection point and invokes OnTick on each. Factory::CreateInstance goes through NewSample,
 * whose single reference is dropped once the requested interface has been queried.
 */
#include "tests/platform/com/SampleObject.h"

#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/win/Status.h"

namespace sample {
namespace {

using com::InvokeKind;
using com::ValueType;

// Raised in Sample's constructor and lowered in its destructor; factories are not counted. It is
// atomic so that objects made and released on different threads keep the count right.
std::atomic<long> g_live{0};

// Built once, on the first call, and kept until the program ends, so references into it stay
// valid. The order of the interfaces matters: Interface() takes entry 0 and Events() takes entry
// 1.
const com::LibraryDesc& Table() {
  static const com::LibraryDesc library = [] {
    com::LibraryDesc l;
    l.name = u"Sample";
    l.libid = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
    l.major = 1;
    // A property with a get and a put has two rows under one dispid, and Call tells them apart by
    // kind. Row order shows outside as well: type information numbers functions by row, so Mode's
    // put is function 5 and a row inserted above it would shift that.
    l.interfaces.push_back(
        {u"ISample",
         {0x9A3E5B71, 0x2C4D, 0x4F60, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}},
         u"",
         false,
         false,
         {
             {1,
              u"Add",
              InvokeKind::kMethod,
              {{u"a", ValueType::kLong}, {u"b", ValueType::kLong, u"", true, u"10"}},
              ValueType::kLong},
             {2, u"Name", InvokeKind::kGet, {}, ValueType::kString},
             {2, u"Name", InvokeKind::kPut, {}, ValueType::kString},
             {3, u"Fire", InvokeKind::kMethod, {{u"value", ValueType::kLong}}, ValueType::kLong},
             {4, u"Mode", InvokeKind::kGet, {}, ValueType::kEnum, u"SampleMode"},
             {4, u"Mode", InvokeKind::kPut, {}, ValueType::kEnum, u"SampleMode"},
             {5, u"Half", InvokeKind::kMethod, {{u"value", ValueType::kFloat}}, ValueType::kFloat},
             {6, u"ServerPID", InvokeKind::kGet, {}, ValueType::kULong, u"", true},
             {DISPID_NEWENUM, u"_NewEnum", InvokeKind::kGet, {}, ValueType::kUnknown, u"", true},
             {7, u"Other", InvokeKind::kGet, {}, ValueType::kDispatch, u"ISample"},
             {7, u"Other", InvokeKind::kPut, {}, ValueType::kDispatch, u"ISample"},
             {8, u"CallOther", InvokeKind::kMethod, {{u"a", ValueType::kLong}}, ValueType::kLong},
             {9, u"Items", InvokeKind::kGet, {}, ValueType::kVariant},
             {10,
              u"SumOf",
              InvokeKind::kMethod,
              {{u"list", ValueType::kVariant}},
              ValueType::kLong},
         }});
    // The dispid 1 given to OnTick here is the number Fire passes to each sink's Invoke.
    l.interfaces.push_back({u"ISampleEvents",
                            kEventsIid,
                            u"",
                            true,
                            false,
                            {{1, u"OnTick", InvokeKind::kMethod, {{u"value", ValueType::kLong}}}}});
    // The values have a gap, so a value cannot be worked out from its position: the third entry is
    // 7.
    l.enums.push_back({u"SampleMode", false, {{u"SM_OFF", 0}, {u"SM_ON", 1}, {u"SM_AUTO", 7}}});
    // The class refers to its default and event interfaces by name, so these strings must match
    // the names pushed above.
    l.coclasses.push_back({u"Sample", kClsid, u"Sample class", u"ISample", u"ISampleEvents"});
    return l;
  }();
  return library;
}

class Sample final : public com::DispatchObject,
                     public IConnectionPointContainer,
                     public ISupportErrorInfo {
 public:
  Sample() : point_(this, kEventsIid) { ++g_live; }
  const com::InterfaceDesc& Interface() const override { return Table().interfaces[0]; }
  const com::LibraryDesc* Library() const override { return &Table(); }

  // Each COM base brings its own IUnknown methods. These overrides send them all to
  // DispatchObject, so the object has one reference count whichever interface pointer the caller
  // holds.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return com::DispatchObject::QueryInterface(iid, object);
  }
  ULONG AddRef() override { return com::DispatchObject::AddRef(); }
  ULONG Release() override { return com::DispatchObject::Release(); }
  // S_FALSE is a success code, so a caller has to compare with S_OK; a SUCCEEDED test would accept
  // any interface id.
  HRESULT InterfaceSupportsErrorInfo(REFIID iid) override {
    return iid == Interface().iid ? S_OK : S_FALSE;
  }
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    return com::EnumeratePoints({&point_}, points);
  }
  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point)
      return E_POINTER;
    *point = nullptr;
    if (iid != kEventsIid)
      return CONNECT_E_NOCONNECTION;
    // The caller owns this reference. The point is a member of the sample and not a separate
    // allocation, so its memory lasts no longer than the sample does.
    point_.AddRef();
    *point = &point_;
    return S_OK;
  }

 protected:
  ~Sample() override {
    // The sinks go first, then the object kept in Other. The live count drops last, after those
    // releases have returned.
    point_.DisconnectAll();
    if (other_)
      other_->Release();
    --g_live;
  }
  // The casts matter because each base sits at its own address inside the object: a plain `this`
  // stored in the void pointer would give the caller the wrong method table.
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
      case 1:
        com::ReturnLong(call.Long(0) + call.Long(1), result);
        return S_OK;
      case 2:
        if (call.kind == InvokeKind::kPut) {
          name_ = call.String(0);
          return S_OK;
        }
        return com::ReturnString(name_, result);
      case 3: {
        // Fires OnTick to every sink; the result is how many sinks answered S_OK.
        LONG answered = 0;
        // SlotCount is read again on each turn because a sink may connect or disconnect others
        // while it is being called. A slot can be empty, and the reference from SinkAt holds the
        // sink until its Invoke has returned.
        for (size_t slot = 0; slot < point_.SlotCount(); ++slot) {
          IDispatch* sink = point_.SinkAt(slot);
          if (!sink)
            continue;
          VARIANT arg;
          VariantInit(&arg);
          arg.vt = VT_I4;
          arg.lVal = call.Long(0);
          DISPPARAMS params{&arg, nullptr, 1, 0};
          // A sink that fails or answers S_FALSE is not counted, but the loop goes on: three sinks
          // of which one fails give 2.
          if (sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                           nullptr, nullptr) == S_OK)
            ++answered;
          sink->Release();
        }
        com::ReturnLong(answered, result);
        return S_OK;
      }
      case 4:
        if (call.kind == InvokeKind::kPut) {
          mode_ = call.Long(0);
          return S_OK;
        }
        com::ReturnLong(mode_, result);
        return S_OK;
      case 5:
        com::ReturnFloat(call.Float(0) / 2, result);
        return S_OK;
      case 6:
        // Equal to the caller's own process id when the object runs in process, and different when
        // a server process hosts it.
        com::ReturnULong(static_cast<ULONG>(getpid()), result);
        return S_OK;
      case 7:
        if (call.kind == InvokeKind::kPut) {
          if (other_)
            other_->Release();
          other_ = call.Value(0).pdispVal;
          if (other_)
            other_->AddRef();
          return S_OK;
        }
        // With nothing stored the get still succeeds and leaves the result as the caller set it
        // up.
        return other_ ? com::ReturnObject(other_, result) : S_OK;
      case 8: {
        // Calls Add(a) of the object kept in Other.
        if (!other_)
          return E_FAIL;
        // Add is looked up by name through IDispatch, so Other may hold any object with such a
        // method. Its optional b is left out.
        com::DispatchDriver d(other_);
        VARIANT a;
        VariantInit(&a);
        a.vt = VT_I4;
        a.lVal = call.Long(0);
        return d.Call(u"Add", {a}, result);
      }
      case 9: {
        // This object and the number 7.
        SAFEARRAY* items = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        if (!items)
          return E_OUTOFMEMORY;
        // The array element owns a reference, which is given back when the array is destroyed. It
        // is taken after the allocation check so that the out-of-memory return has nothing to
        // undo.
        AddRef();
        items->pvData[0].vt = VT_DISPATCH;
        items->pvData[0].pdispVal = this;
        items->pvData[1].vt = VT_I4;
        items->pvData[1].lVal = 7;
        result->vt = VT_ARRAY | VT_VARIANT;
        result->parray = items;
        return S_OK;
      }
      case 10: {
        // Numbers count as themselves, objects as what their Add(1) gives.
        const VARIANT& list = call.Value(0);
        if (list.vt != (VT_ARRAY | VT_VARIANT) || !list.parray)
          return DISP_E_TYPEMISMATCH;
        // Numbers 7 and 5 give 12. The first element that is neither a long nor a non-null object
        // ends the call with a type mismatch, and no partial sum is returned.
        LONG sum = 0;
        for (ULONG i = 0; i < list.parray->cElements; ++i) {
          const VARIANT& item = list.parray->pvData[i];
          if (item.vt == VT_DISPATCH && item.pdispVal) {
            com::DispatchDriver d(item.pdispVal);
            VARIANT one, r;
            VariantInit(&one);
            VariantInit(&r);
            one.vt = VT_I4;
            one.lVal = 1;
            if (HRESULT hr = d.Call(u"Add", {one}, &r); FAILED(hr))
              return hr;
            sum += r.lVal;
          } else if (item.vt == VT_I4) {
            sum += item.lVal;
          } else {
            return DISP_E_TYPEMISMATCH;
          }
        }
        com::ReturnLong(sum, result);
        return S_OK;
      }
      case DISPID_NEWENUM: {
        std::vector<VARIANT> items(8);
        for (int i = 0; i < 8; ++i) {
          VariantInit(&items[i]);
          items[i].vt = VT_I4;
          items[i].lVal = i + 1;
        }
        IEnumVARIANT* e = nullptr;
        if (HRESULT hr = com::VariantEnumerator::Create(std::move(items), &e); FAILED(hr))
          return hr;
        // The reference that Create handed out passes to the result, so it is not released here.
        result->vt = VT_UNKNOWN;
        result->punkVal = e;
        return S_OK;
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  com::ConnectionPoint point_;
  std::u16string name_ = u"sample";
  LONG mode_ = 0;
  IDispatch* other_ = nullptr;
};

// Starts with one reference, which belongs to the caller of NewFactory. The private destructor
// leaves Release as the way to destroy it.
class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      AddRef();
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The new count is kept in a local because refs_ no longer exists after `delete this`.
    ULONG left = --refs_;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (outer)
      return CLASS_E_NOAGGREGATION;
    IDispatch* s = NewSample();
    HRESULT hr = s->QueryInterface(iid, object);
    // Drops the reference from NewSample. If the query succeeded, the caller's reference keeps the
    // sample alive; if it failed, this destroys the sample.
    s->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~Factory() = default;
  std::atomic<ULONG> refs_{1};
};

}  // namespace

const com::LibraryDesc& Library() {
  return Table();
}

const com::InterfaceDesc& Events() {
  return Table().interfaces[1];
}

IDispatch* NewSample() {
  auto* s = new Sample();
  // Gives the caller its one reference; unlike Factory, a new Sample does not start out with one.
  s->AddRef();
  return s;
}

IClassFactory* NewFactory() {
  return new Factory();
}

long LiveObjects() {
  return g_live;
}

}  // namespace sample
