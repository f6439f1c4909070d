#include "deskhost/SetupDesktop.h"

#include "platform/kernel/Sync.h"
#include "platform/kernel/Wait.h"
#include "platform/kernel/WindowStation.h"
#include "platform/win/Handle.h"

namespace {

constexpr char16_t kReadyEvent[] = u"TSL::SetupDesktop::E";
constexpr char16_t kHoldMutex[] = u"TSL::SetupDesktop::M";
constexpr char16_t kStationName[] = u"TSL";
constexpr char16_t kDesktopName[] = u"TSL";
constexpr DWORD kSynchronize = 0x00100000;
constexpr DWORD kGenericAll = 0x10000000;

}  // namespace

void SetupDesktop() {
  HANDLE event = OpenEventW(kSynchronize | EVENT_MODIFY_STATE, FALSE, kReadyEvent);
  if (!event)
    return;
  // Both objects stay private to the account that runs tslhelp (the spooler's): a descriptor
  // without a DACL would let any user take them over.
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HWINSTA station = CreateWindowStationW(kStationName, 0, WINSTA_ALL_ACCESS, &attributes);
  if (!station) {
    CloseHandle(event);
    return;
  }
  SetProcessWindowStation(station);
  HDESK desktop = CreateDesktopW(kDesktopName, nullptr, nullptr, 0, kGenericAll, &attributes);
  if (!desktop) {
    CloseWindowStation(station);
    CloseHandle(event);
    return;
  }
  SetEvent(event);
  // Stay while the monitor holds the mutex; its release or its owner's death ends the wait.
  if (HANDLE mutex = OpenMutexW(kSynchronize, FALSE, kHoldMutex)) {
    DWORD wait = WaitForSingleObject(mutex, INFINITE);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED)
      ReleaseMutex(mutex);
    CloseHandle(mutex);
  }
  CloseHandle(event);
  CloseDesktop(desktop);
  CloseWindowStation(station);
}
