// Exporting objects over this process's endpoint and reaching objects of other processes.
#pragma once

#include <memory>
#include <string>

#include "platform/com/Apartment.h"
#include "platform/com/Wire.h"

namespace com::internal {

// Starts serving this process's endpoint when it does not yet; its name, or empty on failure.
std::u16string EnsureServing();
// Connects to another process's endpoint and asks its class object for `clsid` for a new
// instance.
HRESULT RemoteCreateInstance(const std::u16string& endpoint, REFCLSID clsid, IUnknown** object);

// Class objects registered in this process (Activation.cpp).
bool FindClassObject(REFCLSID clsid, IUnknown** factory, std::shared_ptr<Apartment>* apartment);

}  // namespace com::internal
