#include "platform/com/Variant.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/com/Dispatch.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace {

bool IsKnownScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_ERROR:
      return true;
    default:
      return false;
  }
}

bool IsKnown(VARTYPE vt) {
  return IsKnownScalar(vt) || vt == (VT_ARRAY | VT_VARIANT);
}

std::string Narrow(const char16_t* text, UINT length) {
  std::string out;
  out.reserve(length);
  for (UINT i = 0; i < length; ++i)
    out.push_back(text[i] < 0x80 ? static_cast<char>(text[i]) : '?');
  return out;
}

std::u16string Widen(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

// Reads a whole decimal number (no locale: '.' is the decimal point). Blanks around it are
// allowed, anything else is not.
bool ParseNumber(const std::string& text, double* value) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t");
  if (begin == std::string::npos)
    return false;
  std::string core = text.substr(begin, end - begin + 1);
  for (char c : core) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
      return false;
  }
  char* stop = nullptr;
  errno = 0;
  // strtod honours the C locale's decimal point, which this process never changes from ".".
  double v = std::strtod(core.c_str(), &stop);
  if (stop != core.c_str() + core.size() || errno == ERANGE || !std::isfinite(v))
    return false;
  *value = v;
  return true;
}

std::string FormatReal(double value, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.*g", digits, value);
  return buffer;
}

HRESULT ToDouble(const VARIANT& v, double* out) {
  switch (v.vt) {
    case VT_EMPTY:
      *out = 0;
      return S_OK;
    case VT_I2:
      *out = v.iVal;
      return S_OK;
    case VT_I4:
      *out = v.lVal;
      return S_OK;
    case VT_UI4:
      *out = v.ulVal;
      return S_OK;
    case VT_R4:
      *out = v.fltVal;
      return S_OK;
    case VT_R8:
      *out = v.dblVal;
      return S_OK;
    case VT_BOOL:
      *out = v.boolVal ? -1 : 0;
      return S_OK;
    case VT_BSTR: {
      std::string text = Narrow(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal));
      if (win::EqualsIgnoreCase(text, "true")) {
        *out = -1;
        return S_OK;
      }
      if (win::EqualsIgnoreCase(text, "false")) {
        *out = 0;
        return S_OK;
      }
      return ParseNumber(text, out) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Rounds half to even, as automation conversions of reals to integers do.
double RoundEven(double value) {
  return std::nearbyint(value);
}

// `value` as the integer type T, rounded half to even unless it came from an integer; false
// when it lies outside T's range.
template <class T>
bool ToInteger(double value, bool from_integer, T* out) {
  const double r = from_integer ? value : RoundEven(value);
  if (r < static_cast<double>(std::numeric_limits<T>::min()) ||
      r > static_cast<double>(std::numeric_limits<T>::max()))
    return false;
  *out = static_cast<T>(r);
  return true;
}

HRESULT FromDouble(double value, VARTYPE type, bool from_integer, VARIANT* out) {
  switch (type) {
    case VT_I2:
      if (!ToInteger(value, from_integer, &out->iVal))
        return DISP_E_OVERFLOW;
      break;
    case VT_I4:
      if (!ToInteger(value, from_integer, &out->lVal))
        return DISP_E_OVERFLOW;
      break;
    case VT_UI4:
      if (!ToInteger(value, from_integer, &out->ulVal))
        return DISP_E_OVERFLOW;
      break;
    case VT_R4:
      if (std::fabs(value) > std::numeric_limits<float>::max())
        return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(value);
      break;
    case VT_R8:
      out->dblVal = value;
      break;
    case VT_BOOL:
      out->boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  out->vt = type;
  return S_OK;
}

HRESULT ToText(const VARIANT& v, USHORT flags, std::u16string* out) {
  switch (v.vt) {
    case VT_EMPTY:
      out->clear();
      return S_OK;
    case VT_I2:
      *out = Widen(std::to_string(v.iVal));
      return S_OK;
    case VT_I4:
      *out = Widen(std::to_string(v.lVal));
      return S_OK;
    case VT_UI4:
      *out = Widen(std::to_string(v.ulVal));
      return S_OK;
    case VT_R4:
      *out = Widen(FormatReal(v.fltVal, 7));
      return S_OK;
    case VT_R8:
      *out = Widen(FormatReal(v.dblVal, 15));
      return S_OK;
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL)
        *out = v.boolVal ? u"True" : u"False";
      else
        *out = v.boolVal ? u"-1" : u"0";
      return S_OK;
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

void VariantInit(VARIANT* value) {
  std::memset(value, 0, sizeof(*value));
  value->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* value) {
  if (!value)
    return E_INVALIDARG;
  if (!IsKnown(value->vt))
    return DISP_E_BADVARTYPE;
  switch (value->vt) {
    case VT_BSTR:
      SysFreeString(value->bstrVal);
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (value->punkVal)
        value->punkVal->Release();
      break;
    case VT_ARRAY | VT_VARIANT:
      SafeArrayDestroy(value->parray);
      break;
    default:
      break;
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (!destination || !source)
    return E_INVALIDARG;
  if (!IsKnown(source->vt))
    return DISP_E_BADVARTYPE;
  if (destination == source)
    return S_OK;
  VARIANT copy = *source;
  switch (source->vt) {
    case VT_BSTR:
      if (source->bstrVal) {
        copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (!copy.bstrVal)
          return E_OUTOFMEMORY;
      }
      break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      if (copy.punkVal)
        copy.punkVal->AddRef();
      break;
    case VT_ARRAY | VT_VARIANT:
      if (source->parray) {
        if (HRESULT hr = SafeArrayCopy(source->parray, &copy.parray); FAILED(hr))
          return hr;
      }
      break;
    default:
      break;
  }
  if (HRESULT hr = VariantClear(destination); FAILED(hr)) {
    VARIANT undo = copy;
    VariantClear(&undo);
    return hr;
  }
  *destination = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE type) {
  return VariantChangeTypeEx(destination, source, LOCALE_USER_DEFAULT, flags, type);
}

HRESULT VariantChangeTypeEx(VARIANT* destination,
                            const VARIANT* source,
                            LCID,
                            USHORT flags,
                            VARTYPE type) {
  if (!destination || !source)
    return E_INVALIDARG;
  if (!IsKnown(source->vt) || !IsKnown(type))
    return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = S_OK;
  if (source->vt == type) {
    hr = VariantCopy(&result, source);
  } else {
    switch (type) {
      case VT_EMPTY:
        break;
      case VT_NULL:
        hr = source->vt == VT_EMPTY ? S_OK : DISP_E_TYPEMISMATCH;
        result.vt = VT_NULL;
        break;
      case VT_I2:
      case VT_I4:
      case VT_UI4:
      case VT_R4:
      case VT_R8:
      case VT_BOOL: {
        double value = 0;
        hr = ToDouble(*source, &value);
        if (SUCCEEDED(hr)) {
          bool integer = source->vt == VT_I2 || source->vt == VT_I4 || source->vt == VT_UI4 ||
                         source->vt == VT_BOOL || source->vt == VT_EMPTY;
          hr = FromDouble(value, type, integer, &result);
        }
        break;
      }
      case VT_BSTR: {
        std::u16string text;
        hr = ToText(*source, flags, &text);
        if (SUCCEEDED(hr)) {
          result.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
          result.vt = VT_BSTR;
          if (!result.bstrVal)
            hr = E_OUTOFMEMORY;
        }
        break;
      }
      case VT_DISPATCH:
      case VT_UNKNOWN: {
        if (source->vt != VT_DISPATCH && source->vt != VT_UNKNOWN) {
          hr = DISP_E_TYPEMISMATCH;
          break;
        }
        IUnknown* object = source->punkVal;
        void* out = nullptr;
        if (object)
          hr = object->QueryInterface(type == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &out);
        if (SUCCEEDED(hr)) {
          result.vt = type;
          result.punkVal = static_cast<IUnknown*>(out);
        } else {
          hr = DISP_E_TYPEMISMATCH;
        }
        break;
      }
      default:
        hr = DISP_E_TYPEMISMATCH;
        break;
    }
  }
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  VariantClear(destination);
  *destination = result;
  return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lower_bound, ULONG elements) {
  if (type != VT_VARIANT || elements > (1u << 24))
    return nullptr;
  auto* array = new (std::nothrow) SAFEARRAY{};
  if (!array)
    return nullptr;
  array->vt = type;
  array->lLbound = static_cast<ULONG>(lower_bound);
  array->cElements = elements;
  array->pvData = elements ? new (std::nothrow) VARIANT[elements] : nullptr;
  if (elements && !array->pvData) {
    delete array;
    return nullptr;
  }
  for (ULONG i = 0; i < elements; ++i)
    VariantInit(&array->pvData[i]);
  return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array)
    return S_OK;
  for (ULONG i = 0; i < array->cElements; ++i)
    VariantClear(&array->pvData[i]);
  delete[] array->pvData;
  delete array;
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* source, SAFEARRAY** copy) {
  if (!source || !copy)
    return E_INVALIDARG;
  SAFEARRAY* out =
      SafeArrayCreateVector(source->vt, static_cast<LONG>(source->lLbound), source->cElements);
  if (!out)
    return E_OUTOFMEMORY;
  for (ULONG i = 0; i < source->cElements; ++i) {
    if (HRESULT hr = VariantCopy(&out->pvData[i], &source->pvData[i]); FAILED(hr)) {
      SafeArrayDestroy(out);
      return hr;
    }
  }
  *copy = out;
  return S_OK;
}
