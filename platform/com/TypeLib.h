// Type libraries: loading one from a file, and registering it under HKEY_CLASSES_ROOT\TypeLib
// so that clients find it by library id and version.
//
// Our modules are ELF files without Windows resources, so a type library is kept in a file of
// our own text format (TypeLibFile.h) that may hold several libraries, numbered from 1. A
// module's libraries sit beside it in "<module file>.tlb". LoadTypeLib takes the path of such a
// file or of a module, optionally followed by "\N" for library N (default 1); a module name is
// found as written, else ignoring case and with or without ".exe", as processes are started.
//
// Registration writes, below TypeLib\{libid}\{major}.{minor} (hexadecimal): the default value
// (the library's help string, else its name), "{lcid}\win32" or "{lcid}\win64" (the path the
// library was registered from), "FLAGS" (decimal) and "HELPDIR".
#pragma once

#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"

enum SYSKIND { SYS_WIN16 = 0, SYS_WIN32 = 1, SYS_MAC = 2, SYS_WIN64 = 3 };

enum LIBFLAGS {
  LIBFLAG_FRESTRICTED = 0x1,
  LIBFLAG_FCONTROL = 0x2,
  LIBFLAG_FHIDDEN = 0x4,
  LIBFLAG_FHASDISKIMAGE = 0x8
};

struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// {00020402-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeLib = {0x00020402,
                                     0x0000,
                                     0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD = 1,
  TKIND_MODULE = 2,
  TKIND_INTERFACE = 3,
  TKIND_DISPATCH = 4,
  TKIND_COCLASS = 5,
  TKIND_ALIAS = 6,
  TKIND_UNION = 7
};

enum INVOKEKIND {
  INVOKE_FUNC = 1,
  INVOKE_PROPERTYGET = 2,
  INVOKE_PROPERTYPUT = 4,
  INVOKE_PROPERTYPUTREF = 8
};

// Type flags (TYPEATTR::wTypeFlags), function flags (FUNCDESC::wFuncFlags), parameter flags
// and implemented-type flags, as far as this layer sets them.
inline constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
inline constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;
inline constexpr WORD FUNCFLAG_FHIDDEN = 0x40;
inline constexpr USHORT PARAMFLAG_FIN = 0x1;
inline constexpr USHORT PARAMFLAG_FOPT = 0x10;
inline constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;
inline constexpr INT IMPLTYPEFLAG_FDEFAULT = 0x1;
inline constexpr INT IMPLTYPEFLAG_FSOURCE = 0x2;

using MEMBERID = DISPID;
// A type of the same library, by its index there.
using HREFTYPE = DWORD;
inline constexpr HREFTYPE kNoRefType = 0xFFFFFFFF;

// A parameter's or result's type: VT_DISPATCH and VT_I4 of enumerations name their interface or
// enumeration in `hreftype` (kNoRefType when none is named).
struct TYPEDESC {
  VARTYPE vt;
  HREFTYPE hreftype;
};

struct PARAMDESC {
  USHORT wParamFlags;
  VARIANT varDefaultValue;  // with PARAMFLAG_FHASDEFAULT
};

struct ELEMDESC {
  TYPEDESC tdesc;
  PARAMDESC paramdesc;
};

struct TYPEATTR {
  GUID guid;
  LCID lcid;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
};

// A function of an interface; a property's get and put are two functions with one id.
struct FUNCDESC {
  MEMBERID memid;
  INVOKEKIND invkind;
  SHORT cParams;  // with the value a put takes, which comes last
  SHORT cParamsOpt;
  ELEMDESC elemdescFunc;  // the result (VT_EMPTY for none)
  ELEMDESC* lprgelemdescParam;
  WORD wFuncFlags;
};

// A constant of an enumeration.
struct VARDESC {
  MEMBERID memid;
  VARIANT varValue;
};

struct ITypeLib;

// {00020401-0000-0000-C000-000000000046}
inline constexpr IID IID_ITypeInfo = {0x00020401,
                                      0x0000,
                                      0x0000,
                                      {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// One type of a library. Functions are numbered in their table order; an enumeration's
// constants are its variables, with the ids 0, 1, ... in order.
struct ITypeInfo : IUnknown {
  virtual HRESULT GetTypeAttr(TYPEATTR** attributes) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attributes) = 0;
  // TYPE_E_ELEMENTNOTFOUND past the last function.
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** function) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* function) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** variable) = 0;
  virtual void ReleaseVarDesc(VARDESC* variable) = 0;
  // The member's name, then its parameters' names (up to `max`).
  virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* count) = 0;
  // A coclass's interfaces: its default one, then its source (event) interface.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* type) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, INT* flags) = 0;
  // The member's id, then the ids of its parameters named after it (their positions), names
  // compared ignoring case. DISP_E_UNKNOWNNAME when one is not known.
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  // Id -1 (MEMBERID_NIL): the type's own name and help string.
  virtual HRESULT GetDocumentation(MEMBERID id,
                                   BSTR* name,
                                   BSTR* doc_string,
                                   DWORD* help_context,
                                   BSTR* help_file) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE type, ITypeInfo** info) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** library, UINT* index) = 0;

 protected:
  ~ITypeInfo() = default;
};

inline constexpr MEMBERID MEMBERID_NIL = -1;

struct ITypeLib : IUnknown {
  // The number of types: interfaces, then enumerations, then coclasses.
  virtual UINT GetTypeInfoCount() = 0;
  // TYPE_E_ELEMENTNOTFOUND past the last type.
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** info) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  // The interface or coclass with that id; TYPE_E_ELEMENTNOTFOUND when there is none.
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) = 0;
  // The attributes, freed with ReleaseTLibAttr.
  virtual HRESULT GetLibAttr(TLIBATTR** attributes) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attributes) = 0;
  // Index -1: the library's name and help string; otherwise the type's (null outputs are
  // skipped). The help context is 0 and there is no help file.
  virtual HRESULT GetDocumentation(INT index,
                                   BSTR* name,
                                   BSTR* doc_string,
                                   DWORD* help_context,
                                   BSTR* help_file) = 0;

 protected:
  ~ITypeLib() = default;
};

// TYPE_E_CANTLOADLIBRARY when no library file is found, or it has no library of that number;
// TYPE_E_INVDATAREAD when the file is malformed.
HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library);
// The library registered under TypeLib\{libid}: the version of that major number with the
// highest minor number not below `minor`, the locale `lcid`, else its primary language, else 0,
// the win64 path before the win32 one. TYPE_E_LIBNOTREGISTERED when none is registered;
// otherwise what LoadTypeLib answers for the registered path.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library);
// `full_path` is what clients load the library from; `help_dir` defaults to its folder.
// TYPE_E_REGISTRYACCESS when a key cannot be written.
HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR full_path, LPCOLESTR help_dir);
// Removes one registration and the keys it leaves empty. TYPE_E_REGISTRYACCESS when that
// registration does not exist.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
// The same below HKEY_CURRENT_USER\Software\Classes, for the current user only.
HRESULT RegisterTypeLibForUser(ITypeLib* library, LPCOLESTR full_path, LPCOLESTR help_dir);
HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
