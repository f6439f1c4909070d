#include "engine/api/FormObjects.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "engine/api/ComServer.h"
#include "engine/api/FormsCache.h"
#include "engine/api/TypeLibrary.h"
#include "platform/com/Dispatch.h"
#include "platform/win/Status.h"

namespace TSL::API {
namespace {

using engine::CTSLModule;
using engine::FormsCache;
using Form = FormsCache::Form;

constexpr LONG kUnitInch = 0;
constexpr LONG kUnitMm = 1;

struct ModuleLock {
  ModuleLock() { CTSLModule::Get().Lock(); }
  ~ModuleLock() { CTSLModule::Get().Unlock(); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
};

// One form. It holds its record, so a reload or a removal never takes it away.
class FormObject final : public com::DispatchObject {
 public:
  explicit FormObject(Form form) : form_(std::move(form)) {}
  const com::InterfaceDesc& Interface() const override { return API::Interface(u"IPageFormat"); }
  const com::LibraryDesc* Library() const override { return &TslLibrary(); }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT* result) override {
    const FormRecord& f = *form_;
    const float scale = f.unit == 1 ? 10.0f : 1000.0f;
    switch (call.member->dispid) {
      case 1:
        result->vt = VT_I2;
        result->iVal = static_cast<SHORT>(f.id);
        return S_OK;
      case 2:
        return com::ReturnString(f.name, result);
      case 3:
        com::ReturnFloat(static_cast<float>(static_cast<uint32_t>(f.width)) / scale, result);
        return S_OK;
      case 4:
        com::ReturnFloat(static_cast<float>(static_cast<uint32_t>(f.height)) / scale, result);
        return S_OK;
      case 5:
        com::ReturnLong(f.unit, result);
        return S_OK;
      case 6:
        result->vt = VT_BOOL;
        result->boolVal = f.id > kCustomFormId ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ModuleLock lock_;
  Form form_;
};

HRESULT NewFormObject(Form form, IDispatch** out) {
  *out = nullptr;
  if (!form)
    return E_FAIL;
  auto* object = new (std::nothrow) FormObject(std::move(form));
  if (!object)
    return E_OUTOFMEMORY;
  object->AddRef();
  *out = object;
  return S_OK;
}

// The collection reads the cache's current list at each call.
class FormsCollection final : public com::DispatchObject {
 public:
  const com::InterfaceDesc& Interface() const override { return API::Interface(u"IPageFormats"); }
  const com::LibraryDesc* Library() const override { return &TslLibrary(); }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT* result) override {
    FormsCache& cache = FormsCache::Get();
    switch (call.member->dispid) {
      case DISPID_NEWENUM: {
        // The enumerators walk the list as it stood when the first of a chain was made, so no
        // lock is held for as long as a client keeps one; they keep the module alive.
        auto forms = std::make_shared<const std::vector<Form>>(cache.Forms());
        auto lock = std::make_shared<ModuleLock>();
        IEnumVARIANT* items = nullptr;
        const size_t count = forms->size();
        HRESULT hr = com::VariantEnumerator::Create(
            count,
            [forms, lock](size_t index, VARIANT* item) {
              // A form that cannot be made is an empty item, not the end of the walk.
              IDispatch* form = nullptr;
              if (SUCCEEDED(NewFormObject((*forms)[index], &form))) {
                item->vt = VT_DISPATCH;
                item->pdispVal = form;
              }
              return S_OK;
            },
            &items);
        if (FAILED(hr))
          return hr;
        result->vt = VT_UNKNOWN;
        result->punkVal = items;
        return S_OK;
      }
      case 0: {
        IDispatch* form = nullptr;
        HRESULT hr = NewFormObject(Find(call.Value(0)), &form);
        if (FAILED(hr))
          return hr;
        result->vt = VT_DISPATCH;
        result->pdispVal = form;
        return S_OK;
      }
      case 1:
        com::ReturnLong(static_cast<LONG>(cache.Forms().size()), result);
        return S_OK;
      case 0x60020003:
        return AddPageFormat(call.String(0), call.Float(1), call.Float(2), call.Long(3));
      case 0x60020004: {
        Form form = Find(call.Value(0));
        return form ? RemovePageFormat(form->id) : E_FAIL;
      }
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  static Form Find(const VARIANT& identity) {
    FormsCache& cache = FormsCache::Get();
    cache.Reload(false);
    switch (identity.vt) {
      case VT_I2:
      case VT_I4: {
        const LONG index = identity.vt == VT_I2 ? identity.iVal : identity.lVal;
        std::vector<Form> forms = cache.Forms();
        if (index < 0 || static_cast<size_t>(index) >= forms.size())
          return nullptr;
        return forms[static_cast<size_t>(index)];
      }
      case VT_BSTR:
        return cache.FindByIdentity(
            identity.bstrVal ? std::u16string_view(identity.bstrVal, SysStringLen(identity.bstrVal))
                             : std::u16string_view());
      default:
        return nullptr;
    }
  }

  ModuleLock lock_;
};

// Width and length as the store keeps them, or false when they do not make a form.
bool ToStoredLength(float value, LONG unit, int32_t* stored) {
  const double scaled = static_cast<double>(value) * (unit == kUnitMm ? 10.0 : 1000.0);
  if (!std::isfinite(scaled))
    return false;
  const double whole = std::trunc(scaled);
  if (whole <= 0 || whole > std::numeric_limits<int32_t>::max())
    return false;
  *stored = static_cast<int32_t>(whole);
  return true;
}

}  // namespace

HRESULT CreateFormsCollection(IDispatch** collection) {
  *collection = nullptr;
  FormsCache::Get().Reload(false);
  auto* object = new (std::nothrow) FormsCollection();
  if (!object)
    return E_OUTOFMEMORY;
  object->AddRef();
  *collection = object;
  return S_OK;
}

HRESULT CreateFormObject(uint16_t id, IDispatch** form) {
  FormsCache::Get().Reload(false);
  return NewFormObject(FormsCache::Get().FindById(id), form);
}

uint16_t RootFormIdentity(const VARIANT& identity) {
  FormsCache& cache = FormsCache::Get();
  cache.Reload(false);
  if (identity.vt == VT_I2)
    return static_cast<uint16_t>(identity.iVal);
  if (identity.vt == VT_I4)
    return static_cast<uint16_t>(identity.lVal & 0xFFFF);
  if (identity.vt == VT_BSTR && identity.bstrVal) {
    Form form =
        cache.FindByName(std::u16string_view(identity.bstrVal, SysStringLen(identity.bstrVal)));
    if (form)
      return form->id;
  }
  return 0xFFFF;
}

HRESULT AddPageFormat(std::u16string_view name, float width, float length, LONG unit) {
  // Only inches and millimetres are units the store keeps.
  if (unit != kUnitInch && unit != kUnitMm)
    return E_INVALIDARG;
  int32_t w = 0;
  int32_t h = 0;
  if (!ToStoredLength(width, unit, &w) || !ToStoredLength(length, unit, &h))
    return E_INVALIDARG;
  FormsCache& cache = FormsCache::Get();
  cache.Reload(false);
  return cache.AddForm(name, w, h, static_cast<uint8_t>(unit)) == FormsCache::AddResult::kAdded
             ? S_OK
             : E_FAIL;
}

HRESULT RemovePageFormat(uint16_t id) {
  FormsCache::Get().Reload(false);
  return FormsCache::Get().RemoveForm(id) ? S_OK : E_FAIL;
}

}  // namespace TSL::API
