// Library and type objects over type tables, whether read from a library file or built into
// the program.
#pragma once

#include "platform/com/TypeLibFile.h"

namespace com {

// A library object over one library of a file (reference count 1).
ITypeLib* NewTypeLib(TypeLibrary library);
// The type information of the interface or coclass `guid` in a table built into the program
// (which lives as long as the program). TYPE_E_ELEMENTNOTFOUND when it has no such type.
HRESULT TypeInfoOfTable(const LibraryDesc& table, REFGUID guid, ITypeInfo** info);

}  // namespace com
