// Building blocks of automation objects: a reference-counted IDispatch answered from a type
// table, an IEnumVARIANT over a list of values, and IClassFactory.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/com/TypeTables.h"

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {0x00000001,
                                          0x0000,
                                          0x0000,
                                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

namespace com {

// Answered by table-driven objects so that the wire can describe them.
// {6C1D0F52-8A43-4E8B-9C5B-2F1A0D7E4B11}
inline constexpr IID IID_ITableDispatch = {0x6C1D0F52,
                                           0x8A43,
                                           0x4E8B,
                                           {0x9C, 0x5B, 0x2F, 0x1A, 0x0D, 0x7E, 0x4B, 0x11}};

// IDispatch over one interface table. The object answers IUnknown, IDispatch, the table's
// interface id and whatever QueryOther adds; it dies on the last Release.
class DispatchObject : public win::RefCounted<IDispatch, IID_IDispatch, IID_ITableDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID member,
                 REFIID iid,
                 LCID lcid,
                 WORD flags,
                 DISPPARAMS* params,
                 VARIANT* result,
                 EXCEPINFO* exception,
                 UINT* arg_error) override;

  virtual const InterfaceDesc& Interface() const = 0;
  virtual const LibraryDesc* Library() const { return nullptr; }

 protected:
  DispatchObject() = default;
  ~DispatchObject() override = default;
  // Runs a checked call; `result` is VT_EMPTY on entry.
  virtual HRESULT Call(CallArgs& call, VARIANT* result) = 0;

 private:
  bool AnswersAlso(REFIID iid) const final { return iid == Interface().iid; }
};

// Helpers for results.
HRESULT ReturnString(std::u16string_view text, VARIANT* result);
HRESULT ReturnObject(IUnknown* object, VARIANT* result);  // takes a new reference
void ReturnLong(LONG value, VARIANT* result);
void ReturnULong(ULONG value, VARIANT* result);
void ReturnFloat(float value, VARIANT* result);

// Enumerates copies of a list of values, or items made on demand; clones share the list and
// start where their source stands.
class VariantEnumerator final : public win::RefCounted<IEnumVARIANT, IID_IEnumVARIANT> {
 public:
  static HRESULT Create(std::vector<VARIANT> items, IEnumVARIANT** out);  // takes the values
  // Makes item `index` (< count) into `item` (VT_EMPTY on entry) when it is fetched; what it
  // captures lives as long as the last enumerator of the chain.
  using MakeItem = std::function<HRESULT(size_t index, VARIANT* item)>;
  static HRESULT Create(size_t count, MakeItem make, IEnumVARIANT** out);
  HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumVARIANT** copy) override;

 private:
  struct Items;
  VariantEnumerator(std::shared_ptr<Items> items, size_t position);
  ~VariantEnumerator() override = default;
  static HRESULT Start(std::shared_ptr<Items> items, IEnumVARIANT** out);
  std::shared_ptr<Items> items_;
  size_t position_;
};

}  // namespace com
