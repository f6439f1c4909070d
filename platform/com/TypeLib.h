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
#include "platform/com/Unknown.h"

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

struct ITypeLib : IUnknown {
  // The library carries no type descriptions of its own yet: always 0.
  virtual UINT GetTypeInfoCount() = 0;
  // The attributes, freed with ReleaseTLibAttr.
  virtual HRESULT GetLibAttr(TLIBATTR** attributes) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attributes) = 0;
  // Index -1: the library's name and help string (null outputs are skipped); the help context
  // is 0 and there is no help file. Any other index: TYPE_E_ELEMENTNOTFOUND.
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
// `full_path` is what clients load the library from; `help_dir` defaults to its folder.
// TYPE_E_REGISTRYACCESS when a key cannot be written.
HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR full_path, LPCOLESTR help_dir);
// Removes one registration and the keys it leaves empty. TYPE_E_REGISTRYACCESS when that
// registration does not exist.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
// The same below HKEY_CURRENT_USER\Software\Classes, for the current user only.
HRESULT RegisterTypeLibForUser(ITypeLib* library, LPCOLESTR full_path, LPCOLESTR help_dir);
HRESULT UnRegisterTypeLibForUser(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind);
