// The sample class as an in-process server: a module whose DllGetClassObject hands out the
// sample class object for the class's in-process id.
#include "platform/win/Status.h"
#include "tests/platform/com/SampleObject.h"

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object)
    return E_POINTER;
  *object = nullptr;
  if (clsid != sample::kInprocClsid)
    return CLASS_E_CLASSNOTAVAILABLE;
  IClassFactory* factory = sample::NewFactory();
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}
