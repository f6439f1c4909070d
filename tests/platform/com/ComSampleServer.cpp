// Serves the sample class out of process (under its second id when the program's name ends
// in "2"): registers its class object from a single-threaded apartment and pumps that apartment
// until every sample is gone (after the first one was made) or 20 s have passed.
#include <chrono>
#include <string>

#include "platform/kernel/Wait.h"
#include "tests/platform/com/SampleObject.h"

int main(int, char** argv) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    return 1;
  // Started under a name ending in "2", the program serves the class's second id.
  const std::string name = argv[0];
  const CLSID& clsid = !name.empty() && name.back() == '2' ? sample::kClsid2 : sample::kClsid;
  IClassFactory* factory = sample::NewFactory();
  DWORD cookie = 0;
  if (FAILED(
          CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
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
