// The sample class as an in-process server: a module whose DllGetClassObject hands out the
// sample class object for whatever class id it is registered under (tests register it for the
// class's in-process id, and copies of it for the ids of other modules they stand in for).
#include "platform/win/Status.h"
#include "tests/platform/com/SampleObject.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  (void)clsid;
  IClassFactory* factory = sample::NewFactory();
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}
