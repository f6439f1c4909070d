#include "platform/com/TypeTables.h"

#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace com {
VARTYPE VarTypeOf(ValueType type) {
  switch (type) {
    case ValueType::kVoid:
      return VT_EMPTY;
    case ValueType::kShort:
      return VT_I2;
    case ValueType::kLong:
    case ValueType::kEnum:
      return VT_I4;
    case ValueType::kULong:
      return VT_UI4;
    case ValueType::kFloat:
      return VT_R4;
    case ValueType::kDouble:
      return VT_R8;
    case ValueType::kBool:
      return VT_BOOL;
    case ValueType::kString:
      return VT_BSTR;
    case ValueType::kVariant:
      return VT_VARIANT;
    case ValueType::kDispatch:
      return VT_DISPATCH;
    case ValueType::kUnknown:
      return VT_UNKNOWN;
  }
  return VT_EMPTY;
}

const InterfaceDesc* LibraryDesc::FindInterface(REFIID iid) const {
  for (const auto& i : interfaces) {
    if (i.iid == iid)
      return &i;
  }
  return nullptr;
}

const InterfaceDesc* LibraryDesc::FindInterface(std::u16string_view name) const {
  for (const auto& i : interfaces) {
    if (win::EqualsIgnoreCase(i.name, name))
      return &i;
  }
  return nullptr;
}

bool LibraryDesc::FindEnumValue(std::u16string_view name, LONG* value) const {
  for (const auto& e : enums) {
    for (const auto& v : e.values) {
      if (win::EqualsIgnoreCase(v.name, name)) {
        *value = v.value;
        return true;
      }
    }
  }
  return false;
}

HRESULT FindDispId(const InterfaceDesc& iface, std::u16string_view name, DISPID* id) {
  for (const auto& m : iface.members) {
    if (win::EqualsIgnoreCase(m.name, name)) {
      *id = m.dispid;
      return S_OK;
    }
  }
  *id = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

HRESULT FindDispIds(const InterfaceDesc& iface, LPOLESTR* names, UINT count, DISPID* ids) {
  if (count == 0)
    return S_OK;
  HRESULT hr = names[0] ? FindDispId(iface, names[0], &ids[0]) : DISP_E_UNKNOWNNAME;
  if (!names[0])
    ids[0] = DISPID_UNKNOWN;
  for (UINT n = 1; n < count; ++n) {
    ids[n] = DISPID_UNKNOWN;
    for (const MemberDesc& m : iface.members) {
      if (!names[0] || !names[n] || !win::EqualsIgnoreCase(m.name, names[0]))
        continue;
      for (size_t p = 0; p < m.params.size() && ids[n] == DISPID_UNKNOWN; ++p) {
        if (win::EqualsIgnoreCase(m.params[p].name, names[n]))
          ids[n] = static_cast<DISPID>(p);
      }
    }
    if (ids[n] == DISPID_UNKNOWN)
      hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

CallArgs::~CallArgs() {
  for (auto& v : args)
    VariantClear(&v);
}

std::u16string_view CallArgs::String(size_t i) const {
  const VARIANT& v = args[i];
  if (v.vt != VT_BSTR || !v.bstrVal)
    return {};
  return std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal));
}

namespace {

const MemberDesc* FindMember(const InterfaceDesc& iface, DISPID id, WORD flags, InvokeKind* kind) {
  // A get and a method are both reachable with METHOD|PROPERTYGET, as script clients call.
  const MemberDesc* put = nullptr;
  for (const auto& m : iface.members) {
    if (m.dispid != id)
      continue;
    if (m.kind == InvokeKind::kPut) {
      put = &m;
      continue;
    }
    if ((flags & DISPATCH_PROPERTYGET) && m.kind == InvokeKind::kGet) {
      *kind = InvokeKind::kGet;
      return &m;
    }
    if ((flags & DISPATCH_METHOD) && m.kind == InvokeKind::kMethod) {
      *kind = InvokeKind::kMethod;
      return &m;
    }
    // A property get with arguments may be called as a method.
    if ((flags & DISPATCH_METHOD) && m.kind == InvokeKind::kGet) {
      *kind = InvokeKind::kGet;
      return &m;
    }
  }
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && put) {
    *kind = InvokeKind::kPut;
    return put;
  }
  return nullptr;
}

bool IsMissing(const VARIANT& v) {
  return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

HRESULT Convert(const VARIANT& in, ValueType type, VARIANT* out) {
  VARTYPE vt = VarTypeOf(type);
  if (vt == VT_VARIANT)
    return VariantCopy(out, &in);
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    // A null object is allowed where an object is declared.
    if ((in.vt == VT_DISPATCH || in.vt == VT_UNKNOWN) && !in.punkVal) {
      out->vt = vt;
      out->punkVal = nullptr;
      return S_OK;
    }
  }
  return VariantChangeType(out, &in, 0, vt);
}

HRESULT Default(const ParamDesc& p, const LibraryDesc* library, VARIANT* out) {
  if (p.type == ValueType::kVariant && p.default_value.empty()) {
    out->vt = VT_ERROR;
    out->scode = DISP_E_PARAMNOTFOUND;
    return S_OK;
  }
  return DefaultFromText(p, library, out);
}

}  // namespace

HRESULT DefaultFromText(const ParamDesc& p, const LibraryDesc* library, VARIANT* out) {
  if (p.type == ValueType::kEnum && library) {
    LONG value = 0;
    if (library->FindEnumValue(p.default_value, &value)) {
      out->vt = VT_I4;
      out->lVal = value;
      return S_OK;
    }
  }
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal =
      SysAllocStringLen(p.default_value.data(), static_cast<UINT>(p.default_value.size()));
  if (!text.bstrVal)
    return E_OUTOFMEMORY;
  VARTYPE vt = VarTypeOf(p.type);
  HRESULT hr = vt == VT_VARIANT ? VariantCopy(out, &text) : VariantChangeType(out, &text, 0, vt);
  VariantClear(&text);
  return hr;
}

HRESULT PrepareCall(const InterfaceDesc& iface,
                    const LibraryDesc* library,
                    DISPID member,
                    WORD flags,
                    const DISPPARAMS* params,
                    CallArgs* call,
                    UINT* arg_error) {
  InvokeKind kind{};
  const MemberDesc* m = FindMember(iface, member, flags, &kind);
  if (!m)
    return DISP_E_MEMBERNOTFOUND;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params)
    params = &none;
  if (params->cArgs > 64 || params->cNamedArgs > params->cArgs ||
      (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs))
    return E_INVALIDARG;
  // rgvarg holds the named arguments first (in the order of their ids), then the positional
  // ones last first. The value of a put is the one named DISPID_PROPERTYPUT.
  const UINT named = params->cNamedArgs;
  const VARIANT* put_value = nullptr;
  const UINT put_index = 0;
  if (kind == InvokeKind::kPut) {
    if (named == 0 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
      return named ? DISP_E_NONAMEDARGS : DISP_E_PARAMNOTFOUND;
    if (named > 1)
      return DISP_E_NONAMEDARGS;
    put_value = &params->rgvarg[0];
  }
  const UINT positional = params->cArgs - named;
  if (positional > m->params.size())
    return DISP_E_BADPARAMCOUNT;
  // Where each declared parameter comes from in rgvarg; -1 when it is not given.
  std::vector<long> source(m->params.size(), -1);
  for (UINT i = 0; i < positional; ++i)
    source[i] = static_cast<long>(named + positional - 1 - i);
  for (UINT k = put_value ? 1 : 0; k < named; ++k) {
    const DISPID id = params->rgdispidNamedArgs[k];
    if (id < 0 || static_cast<size_t>(id) >= m->params.size() || source[id] != -1) {
      if (arg_error)
        *arg_error = k;
      return DISP_E_PARAMNOTFOUND;
    }
    source[id] = static_cast<long>(k);
  }
  call->member = m;
  call->kind = kind;
  call->args.resize(m->params.size() + (put_value ? 1 : 0));
  for (auto& v : call->args)
    VariantInit(&v);
  for (size_t i = 0; i < m->params.size(); ++i) {
    const ParamDesc& p = m->params[i];
    const UINT rg_index = source[i] < 0 ? 0 : static_cast<UINT>(source[i]);
    const bool given = source[i] >= 0 && !IsMissing(params->rgvarg[rg_index]);
    HRESULT hr;
    if (!given) {
      if (!p.optional) {
        if (arg_error)
          *arg_error = rg_index;
        return source[i] >= 0 ? DISP_E_PARAMNOTFOUND : DISP_E_BADPARAMCOUNT;
      }
      hr = Default(p, library, &call->args[i]);
    } else {
      hr = Convert(params->rgvarg[rg_index], p.type, &call->args[i]);
    }
    if (FAILED(hr)) {
      if (arg_error)
        *arg_error = rg_index;
      return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    }
  }
  if (put_value) {
    HRESULT hr = Convert(*put_value, m->result, &call->args.back());
    if (FAILED(hr)) {
      if (arg_error)
        *arg_error = put_index;
      return hr == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
    }
  }
  return S_OK;
}

}  // namespace com
