// VARIANT: the tagged value that automation calls pass, and the calls that initialise, clear,
// copy and convert it. Conversions are locale-independent: numbers are read and written with
// '.' as the decimal point whatever locale the caller names.
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/Unknown.h"

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
using SCODE = int32_t;
using DISPID = LONG;
using MEMBERID = DISPID;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_UI4 = 19,
  VT_HRESULT = 25,
  VT_USERDEFINED = 29,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

struct IDispatch;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    LONG lVal;
    int16_t iVal;
    ULONG ulVal;
    float fltVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    struct SAFEARRAY* parray;
    uint64_t reserved_;
  };
};
using VARIANTARG = VARIANT;

// A one-dimensional array of VARIANTs (the only arrays automation calls here pass).
struct SAFEARRAY {
  VARTYPE vt;     // element type; VT_VARIANT for arrays of VARIANTs
  ULONG lLbound;  // lower bound
  ULONG cElements;
  VARIANT* pvData;  // cElements VARIANTs
};

// Flags of VariantChangeType(Ex).
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
inline constexpr USHORT VARIANT_ALPHABOOL = 0x2;

void VariantInit(VARIANT* value);
// Frees what the value owns (strings, references, arrays) and makes it VT_EMPTY.
// DISP_E_BADVARTYPE for a type this layer does not know (the value is left as it is).
HRESULT VariantClear(VARIANT* value);
// Deep copy: strings and arrays are duplicated, interfaces get a reference.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);
// Converts `source` to `type` into `destination` (which may be `source`). Numbers outside the
// target's range give DISP_E_OVERFLOW; text that is not a number, or types that do not convert,
// DISP_E_TYPEMISMATCH. Booleans become -1/0 as numbers and "True"/"False" as text (with
// VARIANT_ALPHABOOL; "-1"/"0" otherwise); text converts to a boolean from those words or from a
// number.
HRESULT VariantChangeType(VARIANT* destination, const VARIANT* source, USHORT flags, VARTYPE type);
HRESULT VariantChangeTypeEx(VARIANT* destination,
                            const VARIANT* source,
                            LCID lcid,
                            USHORT flags,
                            VARTYPE type);

// Arrays: created zeroed (all VT_EMPTY), freed with their elements.
SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lower_bound, ULONG elements);
HRESULT SafeArrayDestroy(SAFEARRAY* array);
HRESULT SafeArrayCopy(const SAFEARRAY* source, SAFEARRAY** copy);
