// Window stations and desktops as named placeholders in the named-object namespace.
#include "platform/kernel/WindowStation.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/NamedObject.h"
#include "platform/kernel/Thread.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace win {
namespace {

class UserObject : public KernelObject {
 public:
  UserObject(ObjectType type,
             std::u16string name,
             std::u16string station,
             std::shared_ptr<void> keep)
      : type_(type), name_(std::move(name)), station_(std::move(station)), keep_(std::move(keep)) {}
  ObjectType Type() const override { return type_; }
  const std::u16string& name() const { return name_; }
  const std::u16string& station() const { return station_; }

 private:
  ObjectType type_;
  std::u16string name_;
  std::u16string station_;      // a desktop's window station
  std::shared_ptr<void> keep_;  // the shared object, for named ones
};

std::mutex& StateLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
HWINSTA g_process_station = nullptr;
HWINSTA g_startup_station = nullptr;
std::map<DWORD, HDESK>& ThreadDesktops() {
  static auto* desktops = new std::map<DWORD, HDESK>;
  return *desktops;
}
HDESK g_startup_desktop = nullptr;

// The start-up "station\desktop" from TSL_DESKTOP, with the defaults of an interactive logon.
void StartupNames(std::u16string* station, std::u16string* desktop) {
  *station = u"WinSta0";
  *desktop = u"Default";
  const char* value = std::getenv("TSL_DESKTOP");
  if (!value || !*value)
    return;
  std::u16string text = Utf8ToUtf16(value);
  size_t slash = text.find(u'\\');
  if (slash == std::u16string::npos) {
    *desktop = text;
  } else {
    if (slash > 0)
      *station = text.substr(0, slash);
    if (slash + 1 < text.size())
      *desktop = text.substr(slash + 1);
  }
}

// Names valid for a window station or desktop: not empty, no backslash.
bool ValidName(LPCWSTR name) {
  if (!name || !*name)
    return false;
  for (const char16_t* p = name; *p; ++p) {
    if (*p == u'\\')
      return false;
  }
  return true;
}

std::u16string StationKey(const std::u16string& name) {
  return u"winsta:" + name;
}
std::u16string DesktopKey(const std::u16string& station, const std::u16string& name) {
  return u"desktop:" + station + u":" + name;
}

std::u16string ProcessStationName() {
  HWINSTA station = GetProcessWindowStation();
  auto object = LookupHandleAs<UserObject>(station, ObjectType::kWindowStation);
  return object ? object->name() : u"WinSta0";
}

HANDLE OpenOrCreate(bool desktop,
                    const std::u16string& station,
                    const std::u16string& name,
                    bool create,
                    DWORD access,
                    LPSECURITY_ATTRIBUTES attributes) {
  bool existed = false;
  std::shared_ptr<void> keep =
      OpenNamedPlaceholder(desktop ? DesktopKey(station, name) : StationKey(name), desktop, create,
                           attributes, &existed);
  if (!keep)
    return nullptr;
  HANDLE handle = InsertHandle(
      std::make_shared<UserObject>(desktop ? ObjectType::kDesktop : ObjectType::kWindowStation,
                                   name, station, std::move(keep)),
      access ? access : kAllAccess);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace
}  // namespace win

HWINSTA CreateWindowStationW(LPCWSTR name, DWORD, DWORD access, LPSECURITY_ATTRIBUTES attributes) {
  if (!win::ValidName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return static_cast<HWINSTA>(win::OpenOrCreate(false, {}, name, true, access, attributes));
}

HWINSTA OpenWindowStationW(LPCWSTR name, BOOL, DWORD access) {
  if (!win::ValidName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return static_cast<HWINSTA>(win::OpenOrCreate(false, {}, name, false, access, nullptr));
}

BOOL CloseWindowStation(HWINSTA station) {
  if (!win::LookupHandleAs<win::UserObject>(station, win::ObjectType::kWindowStation))
    return FALSE;
  {
    std::lock_guard<std::mutex> guard(win::StateLock());
    // The process's own window station stays in use (ERROR_BUSY), as the system refuses it.
    if (station == win::g_process_station || station == win::g_startup_station) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
  }
  return CloseHandle(station);
}

BOOL SetProcessWindowStation(HWINSTA station) {
  if (!win::LookupHandleAs<win::UserObject>(station, win::ObjectType::kWindowStation))
    return FALSE;
  std::lock_guard<std::mutex> guard(win::StateLock());
  win::g_process_station = station;
  return TRUE;
}

HWINSTA GetProcessWindowStation() {
  std::lock_guard<std::mutex> guard(win::StateLock());
  if (win::g_process_station)
    return win::g_process_station;
  if (!win::g_startup_station) {
    std::u16string station, desktop;
    win::StartupNames(&station, &desktop);
    // The start-up window station exists for the process whether or not another process
    // created it, as the logon session's does; it is not shared through the namespace.
    win::g_startup_station = static_cast<HWINSTA>(win::InsertHandle(
        std::make_shared<win::UserObject>(win::ObjectType::kWindowStation, station, u"", nullptr),
        WINSTA_ALL_ACCESS));
  }
  return win::g_startup_station;
}

HDESK CreateDesktopW(LPCWSTR name,
                     LPCWSTR device,
                     void* mode,
                     DWORD,
                     DWORD access,
                     LPSECURITY_ATTRIBUTES attributes) {
  if (!win::ValidName(name) || device || mode) {
    SetLastError(win::ValidName(name) ? ERROR_INVALID_PARAMETER : ERROR_INVALID_NAME);
    return nullptr;
  }
  return static_cast<HDESK>(
      win::OpenOrCreate(true, win::ProcessStationName(), name, true, access, attributes));
}

HDESK OpenDesktopW(LPCWSTR name, DWORD, BOOL, DWORD access) {
  if (!win::ValidName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return static_cast<HDESK>(
      win::OpenOrCreate(true, win::ProcessStationName(), name, false, access, nullptr));
}

BOOL CloseDesktop(HDESK desktop) {
  if (!win::LookupHandleAs<win::UserObject>(desktop, win::ObjectType::kDesktop))
    return FALSE;
  {
    std::lock_guard<std::mutex> guard(win::StateLock());
    // A desktop that a thread uses stays open (ERROR_BUSY).
    if (desktop == win::g_startup_desktop) {
      SetLastError(ERROR_BUSY);
      return FALSE;
    }
    for (auto& [tid, used] : win::ThreadDesktops()) {
      if (used == desktop) {
        SetLastError(ERROR_BUSY);
        return FALSE;
      }
    }
  }
  return CloseHandle(desktop);
}

BOOL SetThreadDesktop(HDESK desktop) {
  if (!win::LookupHandleAs<win::UserObject>(desktop, win::ObjectType::kDesktop))
    return FALSE;
  std::lock_guard<std::mutex> guard(win::StateLock());
  win::ThreadDesktops()[GetCurrentThreadId()] = desktop;
  return TRUE;
}

HDESK GetThreadDesktop(DWORD thread_id) {
  {
    std::lock_guard<std::mutex> guard(win::StateLock());
    auto it = win::ThreadDesktops().find(thread_id);
    if (it != win::ThreadDesktops().end())
      return it->second;
    if (win::g_startup_desktop)
      return win::g_startup_desktop;
  }
  std::u16string station, desktop;
  win::StartupNames(&station, &desktop);
  HDESK handle = static_cast<HDESK>(win::InsertHandle(
      std::make_shared<win::UserObject>(win::ObjectType::kDesktop, desktop, station, nullptr),
      DESKTOP_READOBJECTS | DESKTOP_WRITEOBJECTS | DESKTOP_CREATEWINDOW));
  std::lock_guard<std::mutex> guard(win::StateLock());
  if (win::g_startup_desktop) {
    CloseHandle(handle);
    return win::g_startup_desktop;
  }
  win::g_startup_desktop = handle;
  return handle;
}

BOOL GetUserObjectInformationW(HANDLE object,
                               int index,
                               LPVOID info,
                               DWORD length,
                               LPDWORD needed) {
  std::shared_ptr<win::KernelObject> base = win::LookupHandle(object);
  if (!base)
    return FALSE;
  if (base->Type() != win::ObjectType::kWindowStation &&
      base->Type() != win::ObjectType::kDesktop) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto user = std::static_pointer_cast<win::UserObject>(base);
  std::u16string value;
  if (index == UOI_NAME)
    value = user->name();
  else if (index == UOI_TYPE)
    value = base->Type() == win::ObjectType::kDesktop ? u"Desktop" : u"WindowStation";
  else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
  if (needed)
    *needed = bytes;
  if (!info || length < bytes) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(info, value.c_str(), bytes);
  return TRUE;
}
