// The type-library file: UTF-8 text, the first line "TSLTLB 1", then sections opened by a line
// in brackets and filled with "key=value" lines. "[library]" opens a library:
//   libid={GUID}  version=major.minor (decimal)  lcid=number  syskind=win32|win64
//   flags=number  name=text  doc=text
// The type sections that follow belong to the library above them:
//   [interface]  name=  iid={GUID}  doc=  dispatch=0|1  hidden=0|1
//                member=dispid|method|get|put|name|type|type name|hidden 0|1
//                param=name|type|type name|optional 0|1|default text   (of the member above)
//   [enum]       name=  hidden=0|1  value=name|number
//   [coclass]    name=  clsid={GUID}  doc=  default=interface name  source=interface name
// Types are void, short, long, ulong, float, double, bool, string, variant, dispatch, unknown
// and enum; the type name is the enumeration or interface named ("" for none). Names may not
// hold "|"; a default text is the rest of its line.
// Lines end with LF or CR LF; blank lines and lines beginning with ";" are skipped; unknown keys
// are ignored. A library needs a libid, an interface an iid, a coclass a clsid; the others
// default to 0.0, 0, win64, 0 and empty.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/TypeLib.h"
#include "platform/com/TypeTables.h"

namespace com {

struct TypeLibrary {
  TLIBATTR attributes{};
  std::u16string name;
  std::u16string doc;
  // The library's types (interfaces, then enumerations, then coclasses); null for none.
  // Names and texts of a parsed file live as long as this pointer.
  std::shared_ptr<const LibraryDesc> types;
};

// The file's libraries in order; false for a malformed file (bad header, value or line, a
// section without its id, a file over 1 MiB, more than 256 libraries, more than 1024 types in a
// library, 1024 members in an interface, 64 parameters in a member or 4096 values in an
// enumeration, or texts over 1024 characters).
bool ParseTypeLibFile(std::string_view text, std::vector<TypeLibrary>* libraries);
std::string FormatTypeLibFile(const std::vector<TypeLibrary>& libraries);

// A library entry for `types` as a file carries it: its attributes, name and help string from
// the table, with the given platform and flags.
TypeLibrary TypeLibraryOf(std::shared_ptr<const LibraryDesc> types, SYSKIND syskind, WORD flags);

}  // namespace com
