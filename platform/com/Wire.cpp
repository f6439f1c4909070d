#include "platform/com/Wire.h"

#include <cstring>

namespace com::wire {
namespace {

bool IsScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_ERROR:
    case VT_BSTR:
      return true;
    default:
      return false;
  }
}

void WriteString(rpc::Writer& w, BSTR text) {
  w.Pointer(text != nullptr);
  if (text) {
    UINT n = SysStringLen(text);
    w.U32(n);
    w.Put(text, n * sizeof(char16_t));
  }
}

bool ReadString(rpc::Reader& r, BSTR* out) {
  bool present = false;
  if (!r.Pointer(&present))
    return false;
  *out = nullptr;
  if (!present)
    return true;
  uint32_t n = 0;
  if (!r.U32(&n) || n > kMaxString || n * sizeof(char16_t) > r.remaining())
    return false;
  BSTR text = SysAllocStringLen(nullptr, n);
  if (!text)
    return false;
  if (!r.Get(text, n * sizeof(char16_t))) {
    SysFreeString(text);
    return false;
  }
  *out = text;
  return true;
}

bool ReadScalar(rpc::Reader& r, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
      break;
    case VT_I2:
      if (!r.I16(&out->iVal))
        return false;
      break;
    case VT_BOOL: {
      int16_t b = 0;
      if (!r.I16(&b) || (b != 0 && b != -1))
        return false;
      out->boolVal = b;
      break;
    }
    case VT_I4:
    case VT_ERROR:
      if (!r.I32(&out->lVal))
        return false;
      break;
    case VT_UI4: {
      uint32_t u = 0;
      if (!r.U32(&u))
        return false;
      out->ulVal = u;
      break;
    }
    case VT_R4: {
      uint32_t bits = 0;
      if (!r.U32(&bits))
        return false;
      std::memcpy(&out->fltVal, &bits, 4);
      break;
    }
    case VT_R8: {
      uint64_t bits = 0;
      if (!r.U64(&bits))
        return false;
      std::memcpy(&out->dblVal, &bits, 8);
      break;
    }
    case VT_BSTR:
      if (!ReadString(r, &out->bstrVal))
        return false;
      break;
    default:
      return false;
  }
  out->vt = vt;
  return true;
}

}  // namespace

bool IsScalarType(VARTYPE vt) {
  return IsScalar(vt);
}

bool WriteScalar(rpc::Writer& w, const VARIANT& v) {
  if (v.vt == (VT_ARRAY | VT_VARIANT)) {
    const SAFEARRAY* a = v.parray;
    if (!a || a->cElements > kMaxArray)
      return false;
    for (ULONG i = 0; i < a->cElements; ++i) {
      if (!IsScalar(a->pvData[i].vt))
        return false;
    }
    w.U16(v.vt);
    w.U32(a->lLbound);
    w.Count(a->cElements);
    for (ULONG i = 0; i < a->cElements; ++i)
      WriteScalar(w, a->pvData[i]);
    return true;
  }
  if (!IsScalar(v.vt))
    return false;
  w.U16(v.vt);
  switch (v.vt) {
    case VT_I2:
    case VT_BOOL:
      w.I16(v.iVal);
      break;
    case VT_I4:
    case VT_ERROR:
      w.I32(v.lVal);
      break;
    case VT_UI4:
      w.U32(v.ulVal);
      break;
    case VT_R4: {
      uint32_t bits;
      std::memcpy(&bits, &v.fltVal, 4);
      w.U32(bits);
      break;
    }
    case VT_R8: {
      uint64_t bits;
      std::memcpy(&bits, &v.dblVal, 8);
      w.U64(bits);
      break;
    }
    case VT_BSTR:
      WriteString(w, v.bstrVal);
      break;
    default:
      break;
  }
  return true;
}

bool WriteRef(rpc::Writer& w, const ObjectRef& ref) {
  w.String(std::u16string_view(ref.endpoint));
  w.U64(ref.id);
  w.Bool(ref.claim);
  return true;
}

bool IsEndpointName(std::u16string_view name) {
  if (name.empty() || name.size() > 256)
    return false;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
    if (!ok)
      return false;
  }
  return true;
}

bool ReadRef(rpc::Reader& r, ObjectRef* ref) {
  // The endpoint goes into a string binding: only plain name characters are taken.
  return r.RefString(&ref->endpoint) && IsEndpointName(ref->endpoint) && r.U64(&ref->id) &&
         ref->id != 0 && r.Bool(&ref->claim);
}

bool ReadValue(rpc::Reader& r, Value* out) {
  VariantClear(&out->value);
  out->has_object = false;
  out->element_refs.clear();
  uint16_t vt = 0;
  if (!r.U16(&vt))
    return false;
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    bool present = false;
    if (!r.Pointer(&present))
      return false;
    out->value.vt = vt;
    out->value.punkVal = nullptr;
    if (!present)
      return true;
    out->has_object = true;
    return ReadRef(r, &out->ref);
  }
  if (vt == (VT_ARRAY | VT_VARIANT)) {
    uint32_t lower = 0, count = 0;
    // Every element takes at least its two type bytes.
    if (!r.U32(&lower) || !r.Count(&count, 2) || count > kMaxArray)
      return false;
    SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, static_cast<LONG>(lower), count);
    if (!a)
      return false;
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t element_vt = 0;
      if (!r.U16(&element_vt)) {
        SafeArrayDestroy(a);
        return false;
      }
      if (element_vt == VT_DISPATCH || element_vt == VT_UNKNOWN) {
        // An object element stays null until its reference is resolved.
        bool present = false;
        ObjectRef ref;
        if (!r.Pointer(&present) ||
            (present && (out->element_refs.size() == kMaxArrayObjects || !ReadRef(r, &ref)))) {
          SafeArrayDestroy(a);
          return false;
        }
        a->pvData[i].vt = element_vt;
        a->pvData[i].punkVal = nullptr;
        if (present)
          out->element_refs.emplace_back(i, std::move(ref));
        continue;
      }
      if (!IsScalar(element_vt) || !ReadScalar(r, element_vt, &a->pvData[i])) {
        SafeArrayDestroy(a);
        return false;
      }
    }
    out->value.vt = vt;
    out->value.parray = a;
    return true;
  }
  if (!IsScalar(vt))
    return false;
  return ReadScalar(r, vt, &out->value);
}

}  // namespace com::wire
