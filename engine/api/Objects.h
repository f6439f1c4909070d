// The engine's automation objects: the root object `APIWrapper`, the printer object with its
// events, and the status, error and job objects; and the class object that makes roots.
#pragma once

#include <string>

#include "platform/com/Com.h"

namespace TSL::API {

// A new printer object for `name` (null: "Tessaline"), queried for IDispatch; E_FAIL when the
// printer does not exist, cannot be opened, or is not driven by "Tessaline".
HRESULT CreatePrinter(const char16_t* name, IDispatch** printer);
// A new root object, queried for `iid`.
HRESULT CreateAPIWrapper(REFIID iid, void** object);
// The class object of `APIWrapper` (reference count 1).
IClassFactory* NewAPIWrapperFactory();

}  // namespace TSL::API
