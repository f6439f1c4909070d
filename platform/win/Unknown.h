// IUnknown: the reference-counted base of every COM interface, and its interface id. It lives
// here so that interfaces below COM (streams, GDI+) can use it.
#pragma once

#include "platform/win/Guid.h"
#include "platform/win/Types.h"

using REFIID = const IID&;
using REFGUID = const GUID&;
using REFCLSID = const CLSID&;
using LCID = DWORD;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknown = {0x00000000,
                                     0x0000,
                                     0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  // Objects die through Release only.
  ~IUnknown() = default;
};
