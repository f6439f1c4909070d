// IUnknown: the reference-counted base of every COM interface, and its interface id. It lives
// here so that interfaces below COM (streams, GDI+) can use it.
#pragma once

#include <atomic>

#include "platform/win/Guid.h"
#include "platform/win/Status.h"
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

namespace win {

// Reference counting and QueryInterface of a COM object that implements `Interface`. It answers
// IUnknown and each of `kIds` with its `Interface` pointer, then whatever AnswersAlso accepts;
// QueryOther may hand out another interface for any other id. The object dies on the last
// Release. It sits beside IUnknown so that objects below COM (streams) count alike.
template <typename Interface, const IID&... kIds>
class RefCounted : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object)
      return E_POINTER;
    if (iid == IID_IUnknown || ((iid == kIds) || ...) || AnswersAlso(iid)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return QueryOther(iid, object);
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    const ULONG left = --references_;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  // Objects handed out with their first reference start at 1.
  explicit RefCounted(ULONG references = 0) : references_(references) {}
  virtual ~RefCounted() = default;
  // Further ids answered with the `Interface` pointer (ids known only at run time).
  virtual bool AnswersAlso(REFIID) const { return false; }
  // Another interface of the object for `iid`, with a reference; `*object` is null on entry.
  virtual HRESULT QueryOther(REFIID, void**) { return E_NOINTERFACE; }

 private:
  std::atomic<ULONG> references_;
};

}  // namespace win
