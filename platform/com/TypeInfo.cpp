/*
 * Serves ITypeLib and ITypeInfo objects from read-only description tables. A TypeLib turns a flat
 * type index into a kind and a position through Locate and hands out a new TypeInfo for it. Each
 * TypeInfo keeps its own TypeLibrary value, so it does not need the TypeLib that made it. The flat
 * index also serves as the HREFTYPE, so a reference found in a function description or a coclass
 * goes straight back into GetRefTypeInfo. Descriptions handed out are heap copies that the caller
 * returns through the matching Release method.
 */
#include "platform/com/TypeInfo.h"

#include <atomic>
#include <new>

#include "platform/com/TypeTables.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"

namespace com {
namespace {

// A type's place: interfaces first, then enumerations, then coclasses.
struct TypeIndex {
  TYPEKIND kind = TKIND_INTERFACE;
  // Position within the vector of its own kind, not the flat index that callers pass.
  size_t index = 0;
};

// Walks the three vectors in order, taking off the size of each one passed. With 3 interfaces and
// 2 enumerations, index 4 becomes 4 - 3 = 1, the second enumeration, and index 5 becomes 0, the
// first coclass. On failure `out` is left as it was.
bool Locate(const LibraryDesc& d, UINT index, TypeIndex* out) {
  if (index < d.interfaces.size()) {
    out->kind = d.interfaces[index].dispatch_only ? TKIND_DISPATCH : TKIND_INTERFACE;
    out->index = index;
    return true;
  }
  // Cannot wrap below zero: the test above has shown that index is at least this size.
  index -= static_cast<UINT>(d.interfaces.size());
  if (index < d.enums.size()) {
    *out = {TKIND_ENUM, index};
    return true;
  }
  index -= static_cast<UINT>(d.enums.size());
  if (index < d.coclasses.size()) {
    *out = {TKIND_COCLASS, index};
    return true;
  }
  return false;
}

// One past the last index that Locate accepts, so both must add up the same vectors.
UINT TypeCount(const LibraryDesc& d) {
  return static_cast<UINT>(d.interfaces.size() + d.enums.size() + d.coclasses.size());
}

// The index of the interface or enumeration named `name`; kNoRefType when there is none.
HREFTYPE FindNamed(const LibraryDesc& d, std::u16string_view name) {
  if (name.empty())
    return kNoRefType;
  // Interfaces come first, so an interface wins over an enumeration of the same name. Coclasses
  // are not searched, and the name of one gives kNoRefType.
  for (size_t i = 0; i < d.interfaces.size(); ++i) {
    if (win::EqualsIgnoreCase(d.interfaces[i].name, name))
      return static_cast<HREFTYPE>(i);
  }
  // Enumerations follow the interfaces in the flat numbering, hence the added offset: with 3
  // interfaces the first enumeration is 3.
  for (size_t i = 0; i < d.enums.size(); ++i) {
    if (win::EqualsIgnoreCase(d.enums[i].name, name))
      return static_cast<HREFTYPE>(d.interfaces.size() + i);
  }
  return kNoRefType;
}

// Passes the length because a view need not end in a null character.
BSTR Alloc(std::u16string_view text) {
  return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// The reference is filled in whatever the type is; an empty or unknown `type_name` leaves
// kNoRefType there. The default value starts as an empty VARIANT so that ReleaseFuncDesc can clear
// it whether or not a default was stored.
ELEMDESC Element(const LibraryDesc& d, ValueType type, std::u16string_view type_name) {
  ELEMDESC e{};
  e.tdesc.vt = VarTypeOf(type);
  e.tdesc.hreftype = FindNamed(d, type_name);
  VariantInit(&e.paramdesc.varDefaultValue);
  return e;
}

// The default of an optional parameter as a value of its type; false when it has none or the
// text does not convert.
bool DefaultValue(const LibraryDesc& d, const ParamDesc& p, VARIANT* out) {
  // A default on a required parameter is ignored, and an empty text counts as no default.
  if (!p.optional || p.default_value.empty())
    return false;
  return SUCCEEDED(DefaultFromText(p, &d, out));
}

// One type of a library. where_.kind picks the table that the methods read, and a method that does
// not suit the kind answers with a not-found error.
class TypeInfo final : public win::RefCounted<ITypeInfo, IID_ITypeInfo> {
 public:
  // The count starts at 1 for the creator, so the factories hand out the new pointer without a
  // further AddRef.
  TypeInfo(TypeLibrary library, UINT index, TypeIndex where)
      : RefCounted(1), library_(std::move(library)), index_(index), where_(where) {}

  HRESULT GetTypeAttr(TYPEATTR** attributes) override {
    if (!attributes)
      return E_INVALIDARG;
    // Zeroed, so what a branch below does not set stays 0, such as the guid of an enumeration.
    auto* a = new (std::nothrow) TYPEATTR{};
    if (!a)
      return E_OUTOFMEMORY;
    a->lcid = library_.attributes.lcid;
    a->typekind = where_.kind;
    a->wMajorVerNum = library_.attributes.wMajorVerNum;
    a->wMinorVerNum = library_.attributes.wMinorVerNum;
    if (const InterfaceDesc* i = Interface()) {
      a->guid = i->iid;
      // Counts table entries, not distinct names: a property with both a get and a put entry adds
      // 2.
      a->cFuncs = static_cast<WORD>(i->members.size());
      a->wTypeFlags = TYPEFLAG_FDISPATCHABLE | (i->dispatch_only ? 0 : TYPEFLAG_FDUAL) |
                      (i->hidden ? TYPEFLAG_FHIDDEN : 0);
    } else if (where_.kind == TKIND_ENUM) {
      const EnumDesc& e = Types().enums[where_.index];
      a->cVars = static_cast<WORD>(e.values.size());
      a->wTypeFlags = e.hidden ? TYPEFLAG_FHIDDEN : 0;
    } else {
      const CoclassDesc& c = Types().coclasses[where_.index];
      a->guid = c.clsid;
      // Counted from the resolved list, so each index below cImplTypes is one that
      // GetRefTypeOfImplType accepts.
      a->cImplTypes = static_cast<WORD>(ImplTypes(c).size());
      a->wTypeFlags = TYPEFLAG_FCANCREATE;
    }
    *attributes = a;
    return S_OK;
  }
  void ReleaseTypeAttr(TYPEATTR* attributes) override { delete attributes; }

  HRESULT GetFuncDesc(UINT index, FUNCDESC** function) override {
    if (!function)
      return E_INVALIDARG;
    *function = nullptr;
    const InterfaceDesc* i = Interface();
    if (!i || index >= i->members.size())
      return TYPE_E_ELEMENTNOTFOUND;
    const MemberDesc& m = i->members[index];
    const bool put = m.kind == InvokeKind::kPut;
    // A put takes the assigned value as an extra last parameter. A put with one index parameter
    // has count 2: params[0] is the index and params[1] the value.
    const size_t count = m.params.size() + (put ? 1 : 0);
    auto* f = new (std::nothrow) FUNCDESC{};
    // Has at least one element, even for a member without parameters. That spare element is not
    // filled, and cParams of 0 keeps ReleaseFuncDesc from reading it.
    auto* params = new (std::nothrow) ELEMDESC[count ? count : 1];
    // Either allocation may have failed alone; deleting a null pointer does nothing, so both can
    // be deleted here.
    if (!f || !params) {
      delete f;
      delete[] params;
      return E_OUTOFMEMORY;
    }
    f->memid = m.dispid;
    f->invkind = put                          ? INVOKE_PROPERTYPUT
                 : m.kind == InvokeKind::kGet ? INVOKE_PROPERTYGET
                                              : INVOKE_FUNC;
    f->cParams = static_cast<SHORT>(count);
    f->wFuncFlags = m.hidden ? FUNCFLAG_FHIDDEN : 0;
    // A put returns nothing; its m.result describes the value parameter filled in after the loop.
    f->elemdescFunc = put ? Element(Types(), ValueType::kVoid, {})
                          : Element(Types(), m.result, m.result_type_name);
    for (size_t p = 0; p < m.params.size(); ++p) {
      const ParamDesc& desc = m.params[p];
      params[p] = Element(Types(), desc.type, desc.type_name);
      params[p].paramdesc.wParamFlags = PARAMFLAG_FIN;
      if (desc.optional) {
        ++f->cParamsOpt;
        params[p].paramdesc.wParamFlags |= PARAMFLAG_FOPT;
        // The default is written straight into the description, which owns it from here until
        // ReleaseFuncDesc clears it. The flag is set only when the text converted.
        if (DefaultValue(Types(), desc, &params[p].paramdesc.varDefaultValue))
          params[p].paramdesc.wParamFlags |= PARAMFLAG_FHASDEFAULT;
      }
    }
    // The value comes last and is required, so it is not counted in cParamsOpt.
    if (put) {
      params[count - 1] = Element(Types(), m.result, m.result_type_name);
      params[count - 1].paramdesc.wParamFlags = PARAMFLAG_FIN;
    }
    f->lprgelemdescParam = params;
    *function = f;
    return S_OK;
  }
  void ReleaseFuncDesc(FUNCDESC* function) override {
    if (!function)
      return;
    // Defaults may own memory, such as a string, so they are cleared before the array that holds
    // them is freed.
    for (SHORT p = 0; p < function->cParams; ++p)
      VariantClear(&function->lprgelemdescParam[p].paramdesc.varDefaultValue);
    delete[] function->lprgelemdescParam;
    delete function;
  }

  HRESULT GetVarDesc(UINT index, VARDESC** variable) override {
    if (!variable)
      return E_INVALIDARG;
    *variable = nullptr;
    if (where_.kind != TKIND_ENUM || index >= Types().enums[where_.index].values.size())
      return TYPE_E_ELEMENTNOTFOUND;
    auto* v = new (std::nothrow) VARDESC{};
    if (!v)
      return E_OUTOFMEMORY;
    // The member id of an enumeration value is its position, which GetNames and GetDocumentation
    // take back as `id`.
    v->memid = static_cast<MEMBERID>(index);
    VariantInit(&v->varValue);
    v->varValue.vt = VT_I4;
    v->varValue.lVal = Types().enums[where_.index].values[index].value;
    *variable = v;
    return S_OK;
  }
  // A plain delete is enough because the VT_I4 value owns no memory.
  void ReleaseVarDesc(VARDESC* variable) override { delete variable; }

  // Writes the member's name first and then its parameter names, stopping at `max`; `count` tells
  // how many were written. For three parameters and a max of 2 the result is the member and its
  // first parameter. The caller owns the strings.
  HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) override {
    if (!names || !count)
      return E_INVALIDARG;
    *count = 0;
    if (where_.kind == TKIND_ENUM) {
      const EnumDesc& e = Types().enums[where_.index];
      // The sign is tested before the cast, which would turn a negative id into a huge index.
      if (id < 0 || static_cast<size_t>(id) >= e.values.size())
        return TYPE_E_ELEMENTNOTFOUND;
      if (max > 0) {
        names[0] = Alloc(e.values[static_cast<size_t>(id)].name);
        *count = 1;
      }
      return S_OK;
    }
    const InterfaceDesc* i = Interface();
    const MemberDesc* m = nullptr;
    for (size_t n = 0; i && n < i->members.size(); ++n) {
      // A get names its parameters as the put does, and more often has them.
      const MemberDesc& candidate = i->members[n];
      // The first match is kept unless it is a put, which a later match replaces. The entries put,
      // get and get, put therefore both end at the get.
      if (candidate.dispid == id && (!m || m->kind == InvokeKind::kPut))
        m = &candidate;
    }
    if (!m)
      return TYPE_E_ELEMENTNOTFOUND;
    if (max > 0)
      names[(*count)++] = Alloc(m->name);
    // The assigned value of a put is not in m->params, so it gets no name although GetFuncDesc
    // counts it as a parameter.
    for (const ParamDesc& p : m->params) {
      if (*count == max)
        break;
      names[(*count)++] = Alloc(p.name);
    }
    return S_OK;
  }

  // Index 0 is the default interface and index 1 the source interface, in the order ImplTypes
  // builds.
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* type) override {
    if (!type)
      return E_INVALIDARG;
    if (where_.kind != TKIND_COCLASS)
      return TYPE_E_ELEMENTNOTFOUND;
    std::vector<HREFTYPE> types = ImplTypes(Types().coclasses[where_.index]);
    if (index >= types.size())
      return TYPE_E_ELEMENTNOTFOUND;
    *type = types[index];
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags)
      return E_INVALIDARG;
    HREFTYPE type = 0;
    // Called only to check the kind and the range; the reference itself is not used.
    if (HRESULT hr = GetRefTypeOfImplType(index, &type); FAILED(hr))
      return hr;
    *flags = IMPLTYPEFLAG_FDEFAULT | (index == 1 ? IMPLTYPEFLAG_FSOURCE : 0);
    return S_OK;
  }

  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    if (!names || !ids || count == 0)
      return E_INVALIDARG;
    // Set before any early return, so the caller finds DISPID_UNKNOWN rather than stale ids after
    // a failed lookup.
    for (UINT n = 0; n < count; ++n)
      ids[n] = DISPID_UNKNOWN;
    const InterfaceDesc* i = Interface();
    // Enumerations have no Interface(), so the names of their values are not resolved here.
    if (!i || !names[0])
      return DISP_E_UNKNOWNNAME;
    return FindDispIds(*i, names, count, ids);
  }

  HRESULT GetDocumentation(MEMBERID id,
                           BSTR* name,
                           BSTR* doc_string,
                           DWORD* help_context,
                           BSTR* help_file) override {
    std::u16string_view found_name, found_doc;
    // Tested before the member search because MEMBERID_NIL asks for the type itself.
    if (id == MEMBERID_NIL) {
      TypeTexts(&found_name, &found_doc);
    } else if (const InterfaceDesc* i = Interface()) {
      const MemberDesc* m = nullptr;
      // Keeps the first entry with this id. Members supply only a name, so found_doc stays empty
      // for them.
      for (const MemberDesc& candidate : i->members)
        m = m ? m : (candidate.dispid == id ? &candidate : nullptr);
      if (!m)
        return TYPE_E_ELEMENTNOTFOUND;
      found_name = m->name;
    } else if (where_.kind == TKIND_ENUM && id >= 0 &&
               static_cast<size_t>(id) < Types().enums[where_.index].values.size()) {
      found_name = Types().enums[where_.index].values[static_cast<size_t>(id)].name;
    } else {
      return TYPE_E_ELEMENTNOTFOUND;
    }
    // Each output is optional. The views point into the table, so the caller gets copies of its
    // own.
    if (name)
      *name = Alloc(found_name);
    if (doc_string)
      *doc_string = Alloc(found_doc);
    if (help_context)
      *help_context = 0;
    if (help_file)
      *help_file = nullptr;
    return S_OK;
  }

  HRESULT GetRefTypeInfo(HREFTYPE type, ITypeInfo** info) override {
    if (!info)
      return E_INVALIDARG;
    *info = nullptr;
    TypeIndex where;
    if (!Locate(Types(), type, &where))
      return TYPE_E_ELEMENTNOTFOUND;
    // A new object on each call: two requests for one type give different pointers, so pointers do
    // not tell whether types are the same.
    auto* t = new (std::nothrow) TypeInfo(library_, type, where);
    if (!t)
      return E_OUTOFMEMORY;
    *info = t;
    return S_OK;
  }

  // Builds a fresh library object over the same data rather than returning the one this type came
  // from. The caller owns that reference.
  HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) override {
    if (!library)
      return E_INVALIDARG;
    *library = NewTypeLib(library_);
    if (index)
      *index = index_;
    return *library ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~TypeInfo() override = default;

  // Relies on library_.types being set. TypeLib::GetTypeInfo makes no TypeInfo without it, and
  // GetRefTypeInfo passes on the same library.
  const LibraryDesc& Types() const { return *library_.types; }
  // Null for enumerations and coclasses, so callers also use it to test the kind.
  const InterfaceDesc* Interface() const {
    return where_.kind == TKIND_INTERFACE || where_.kind == TKIND_DISPATCH
               ? &Types().interfaces[where_.index]
               : nullptr;
  }
  // A source interface is listed only after a resolved default interface. This keeps index 1
  // meaning the source, which GetImplTypeFlags depends on; if the default does not resolve, the
  // list is empty.
  std::vector<HREFTYPE> ImplTypes(const CoclassDesc& c) const {
    std::vector<HREFTYPE> types;
    HREFTYPE first = FindNamed(Types(), c.default_interface);
    HREFTYPE source = FindNamed(Types(), c.source_interface);
    if (first != kNoRefType) {
      types.push_back(first);
      if (source != kNoRefType)
        types.push_back(source);
    }
    return types;
  }
  // Enumerations set no doc text, so the caller's view must start out empty.
  void TypeTexts(std::u16string_view* name, std::u16string_view* doc) const {
    if (const InterfaceDesc* i = Interface()) {
      *name = i->name;
      *doc = i->doc;
    } else if (where_.kind == TKIND_ENUM) {
      *name = Types().enums[where_.index].name;
    } else {
      *name = Types().coclasses[where_.index].name;
      *doc = Types().coclasses[where_.index].doc;
    }
  }

  TypeLibrary library_;
  // The flat index, as opposed to where_.index: with 3 interfaces, the second enumeration has
  // index_ 4 and where_.index 1.
  UINT index_;
  TypeIndex where_;
};

// The library may come without a type table. It then reports 0 types and finds none, while its
// attributes, name and doc text still work.
class TypeLib final : public win::RefCounted<ITypeLib, IID_ITypeLib> {
 public:
  explicit TypeLib(TypeLibrary library) : RefCounted(1), library_(std::move(library)) {}

  UINT GetTypeInfoCount() override { return library_.types ? TypeCount(*library_.types) : 0; }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
    if (!info)
      return E_INVALIDARG;
    *info = nullptr;
    TypeIndex where;
    if (!library_.types || !Locate(*library_.types, index, &where))
      return TYPE_E_ELEMENTNOTFOUND;
    auto* t = new (std::nothrow) TypeInfo(library_, index, where);
    if (!t)
      return E_OUTOFMEMORY;
    *info = t;
    return S_OK;
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind)
      return E_INVALIDARG;
    TypeIndex where;
    if (!library_.types || !Locate(*library_.types, index, &where))
      return TYPE_E_ELEMENTNOTFOUND;
    *kind = where.kind;
    return S_OK;
  }
  // Looks through interfaces, then coclasses. Enumerations are passed over since their
  // descriptions carry no guid here.
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
    if (!info)
      return E_INVALIDARG;
    *info = nullptr;
    if (!library_.types)
      return TYPE_E_ELEMENTNOTFOUND;
    const LibraryDesc& d = *library_.types;
    for (size_t i = 0; i < d.interfaces.size(); ++i) {
      if (d.interfaces[i].iid == guid)
        return GetTypeInfo(static_cast<UINT>(i), info);
    }
    for (size_t i = 0; i < d.coclasses.size(); ++i) {
      // Coclasses come last in the flat numbering: with 3 interfaces and 2 enumerations, coclass 0
      // is type 5.
      if (d.coclasses[i].clsid == guid)
        return GetTypeInfo(static_cast<UINT>(d.interfaces.size() + d.enums.size() + i), info);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** attributes) override {
    if (!attributes)
      return E_INVALIDARG;
    *attributes = new (std::nothrow) TLIBATTR(library_.attributes);
    return *attributes ? S_OK : E_OUTOFMEMORY;
  }
  void ReleaseTLibAttr(TLIBATTR* attributes) override { delete attributes; }
  HRESULT GetDocumentation(INT index,
                           BSTR* name,
                           BSTR* doc_string,
                           DWORD* help_context,
                           BSTR* help_file) override {
    // An index of -1 means the library itself; other values ask the type at that index.
    if (index != -1) {
      ITypeInfo* info = nullptr;
      if (index < 0 || FAILED(GetTypeInfo(static_cast<UINT>(index), &info)))
        return TYPE_E_ELEMENTNOTFOUND;
      HRESULT hr = info->GetDocumentation(MEMBERID_NIL, name, doc_string, help_context, help_file);
      // Drops the temporary type object; the strings are separate allocations and stay valid for
      // the caller.
      info->Release();
      return hr;
    }
    if (name)
      *name = SysAllocString(library_.name.c_str());
    if (doc_string)
      *doc_string = SysAllocString(library_.doc.c_str());
    if (help_context)
      *help_context = 0;
    if (help_file)
      *help_file = nullptr;
    return S_OK;
  }

 private:
  ~TypeLib() override = default;
  TypeLibrary library_;
};

}  // namespace

ITypeLib* NewTypeLib(TypeLibrary library) {
  return new (std::nothrow) TypeLib(std::move(library));
}

HRESULT TypeInfoOfTable(const LibraryDesc& table, REFGUID guid, ITypeInfo** info) {
  if (!info)
    return E_INVALIDARG;
  *info = nullptr;
  // The table is the program's own and outlives every object made from it.
  std::shared_ptr<const LibraryDesc> types(std::shared_ptr<const LibraryDesc>(), &table);
  // `types` points at the table but owns nothing, because it was built from an empty owner, so
  // dropping the last copy does not delete the table.
  ITypeLib* library = NewTypeLib(TypeLibraryOf(std::move(types), SYS_WIN64, 0));
  if (!library)
    return E_OUTOFMEMORY;
  HRESULT hr = library->GetTypeInfoOfGuid(guid, info);
  // The type object found has its own copy of the library data, so the library object can go
  // before the caller uses `info`.
  library->Release();
  return hr;
}

}  // namespace com
