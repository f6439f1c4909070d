#include "platform/com/Object.h"

#include <mutex>
#include <new>

#include "platform/com/TypeInfo.h"
#include "platform/win/Status.h"

namespace com {

HRESULT DispatchObject::GetTypeInfoCount(UINT* count) {
  if (!count)
    return E_POINTER;
  const LibraryDesc* library = Library();
  *count = library && library->FindInterface(Interface().iid) ? 1 : 0;
  return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info)
    return E_POINTER;
  *info = nullptr;
  const LibraryDesc* library = Library();
  if (index != 0 || !library)
    return DISP_E_BADINDEX;
  return TypeInfoOfTable(*library, Interface().iid, info);
}

HRESULT DispatchObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids)
    return E_POINTER;
  return FindDispIds(Interface(), names, count, ids);
}

HRESULT DispatchObject::Invoke(DISPID member,
                               REFIID,
                               LCID,
                               WORD flags,
                               DISPPARAMS* params,
                               VARIANT* result,
                               EXCEPINFO*,
                               UINT* arg_error) {
  CallArgs call;
  if (HRESULT hr = PrepareCall(Interface(), Library(), member, flags, params, &call, arg_error);
      FAILED(hr))
    return hr;
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = Call(call, &out);
  if (result && SUCCEEDED(hr)) {
    VariantClear(result);
    *result = out;
  } else {
    VariantClear(&out);
  }
  return hr;
}

HRESULT ReturnString(std::u16string_view text, VARIANT* result) {
  result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!result->bstrVal)
    return E_OUTOFMEMORY;
  result->vt = VT_BSTR;
  return S_OK;
}

HRESULT ReturnObject(IUnknown* object, VARIANT* result) {
  if (!object)
    return E_FAIL;
  void* dispatch = nullptr;
  if (FAILED(object->QueryInterface(IID_IDispatch, &dispatch)))
    return E_NOINTERFACE;
  result->vt = VT_DISPATCH;
  result->pdispVal = static_cast<IDispatch*>(dispatch);
  return S_OK;
}

void ReturnLong(LONG value, VARIANT* result) {
  result->vt = VT_I4;
  result->lVal = value;
}

void ReturnULong(ULONG value, VARIANT* result) {
  result->vt = VT_UI4;
  result->ulVal = value;
}

void ReturnFloat(float value, VARIANT* result) {
  result->vt = VT_R4;
  result->fltVal = value;
}

struct VariantEnumerator::Items {
  std::vector<VARIANT> values;
  size_t count = 0;
  MakeItem make;  // when set, items are made by it instead of copied from `values`
  ~Items() {
    for (auto& v : values)
      VariantClear(&v);
  }
};

VariantEnumerator::VariantEnumerator(std::shared_ptr<Items> items, size_t position)
    : items_(std::move(items)), position_(position) {}

HRESULT VariantEnumerator::Start(std::shared_ptr<Items> items, IEnumVARIANT** out) {
  auto* e = new (std::nothrow) VariantEnumerator(std::move(items), 0);
  if (!e)
    return E_OUTOFMEMORY;
  e->AddRef();
  *out = e;
  return S_OK;
}

HRESULT VariantEnumerator::Create(std::vector<VARIANT> items, IEnumVARIANT** out) {
  if (!out)
    return E_POINTER;
  auto shared = std::make_shared<Items>();
  shared->count = items.size();
  shared->values = std::move(items);
  return Start(std::move(shared), out);
}

HRESULT VariantEnumerator::Create(size_t count, MakeItem make, IEnumVARIANT** out) {
  if (!out)
    return E_POINTER;
  if (!make)
    return E_INVALIDARG;
  auto shared = std::make_shared<Items>();
  shared->count = count;
  shared->make = std::move(make);
  return Start(std::move(shared), out);
}

HRESULT VariantEnumerator::Next(ULONG count, VARIANT* items, ULONG* fetched) {
  if (!items || (count > 1 && !fetched))
    return E_POINTER;
  ULONG n = 0;
  while (n < count && position_ < items_->count) {
    VariantInit(&items[n]);
    const HRESULT hr = items_->make ? items_->make(position_, &items[n])
                                    : VariantCopy(&items[n], &items_->values[position_]);
    if (FAILED(hr)) {
      VariantClear(&items[n]);
      for (ULONG i = 0; i < n; ++i)
        VariantClear(&items[i]);
      return hr;
    }
    ++position_;
    ++n;
  }
  if (fetched)
    *fetched = n;
  return n == count ? S_OK : S_FALSE;
}

HRESULT VariantEnumerator::Skip(ULONG count) {
  size_t left = items_->count - position_;
  position_ += count < left ? count : left;
  return count <= left ? S_OK : S_FALSE;
}

HRESULT VariantEnumerator::Reset() {
  position_ = 0;
  return S_OK;
}

HRESULT VariantEnumerator::Clone(IEnumVARIANT** copy) {
  if (!copy)
    return E_POINTER;
  auto* e = new (std::nothrow) VariantEnumerator(items_, position_);
  if (!e)
    return E_OUTOFMEMORY;
  e->AddRef();
  *copy = e;
  return S_OK;
}

}  // namespace com
