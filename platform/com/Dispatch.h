// IDispatch: calls by dispatch id with VARIANT arguments, and the structures and flags those
// calls use.
#pragma once

#include "platform/com/Variant.h"

// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400,
                                      0x0000,
                                      0x0000,
                                      {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // arguments in reverse order: the last one first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  void* pfnDeferredFillIn;
  SCODE scode;
};

struct ITypeInfo;

struct IDispatch : IUnknown {
  // 1 when GetTypeInfo can answer, else 0.
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  // The member's id, then those of its parameters named after it (their positions, for named
  // arguments). Names compare ignoring letter case. DISP_E_UNKNOWNNAME when one is not known (its
  // id is DISPID_UNKNOWN; the others are still filled).
  virtual HRESULT GetIDsOfNames(REFIID iid,
                                LPOLESTR* names,
                                UINT count,
                                LCID lcid,
                                DISPID* ids) = 0;
  // `arg_error` receives the index (in rgvarg) of the argument that failed with
  // DISP_E_TYPEMISMATCH or DISP_E_PARAMNOTFOUND.
  virtual HRESULT Invoke(DISPID member,
                         REFIID iid,
                         LCID lcid,
                         WORD flags,
                         DISPPARAMS* params,
                         VARIANT* result,
                         EXCEPINFO* exception,
                         UINT* arg_error) = 0;

 protected:
  ~IDispatch() = default;
};

// {00020404-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumVARIANT = {0x00020404,
                                         0x0000,
                                         0x0000,
                                         {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IEnumVARIANT : IUnknown {
  // Up to `count` items; S_FALSE when fewer were left (then *fetched says how many).
  virtual HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) = 0;
  // S_FALSE when fewer than `count` were left to skip.
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  // A new enumerator over the same items, standing where this one stands.
  virtual HRESULT Clone(IEnumVARIANT** copy) = 0;

 protected:
  ~IEnumVARIANT() = default;
};

// {DF0B3D60-548F-101B-8E65-08002B2BD119}
inline constexpr IID IID_ISupportErrorInfo = {0xDF0B3D60,
                                              0x548F,
                                              0x101B,
                                              {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};
