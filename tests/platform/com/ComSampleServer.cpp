// Serves the sample class out of process: registers its class object from a single-threaded
// apartment and pumps that apartment until every sample is gone (after the first one was made)
// or 20 s have passed.
#include <chrono>

#include "platform/kernel/Wait.h"
#include "tests/platform/com/SampleObject.h"

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return 1;
  IClassFactory* factory = sample::NewFactory();
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(sample::kClsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie)))
    return 1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool served = false;
  while (std::chrono::steady_clock::now() < deadline) {
    HANDLE event = com::ApartmentEvent();
    WaitForSingleObjectEx(event, 50, TRUE);
    com::RunApartmentWork();
    served = served || sample::LiveObjects() > 0;
    if (served && sample::LiveObjects() == 0)
      break;
  }
  CoRevokeClassObject(cookie);
  factory->Release();
  CoUninitialize();
  return 0;
}
