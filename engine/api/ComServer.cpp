#include "engine/api/ComServer.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <mutex>

#include "engine/api/Objects.h"
#include "engine/api/TypeLibrary.h"
#include "platform/com/Com.h"
#include "platform/com/TypeLib.h"
#include "platform/kernel/Message.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Thread.h"
#include "platform/kernel/Wait.h"
#include "platform/registry/Registry.h"
#include "platform/win/Guid.h"
#include "platform/win/NativePath.h"
#include "platform/win/WideText.h"

namespace engine {
namespace {

constexpr DWORD kLoopWaitMs = 200;

std::mutex g_lock;
std::vector<std::u16string> g_items;
std::atomic<bool> g_running{false};
std::atomic<DWORD> g_thread_id{0};
std::atomic<HANDLE> g_thread{nullptr};
std::atomic<long> g_module_locks{0};
std::atomic<DWORD> g_registration{0};

// The program's own path, as LocalServer32 names it.
std::u16string ProgramPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0)
    return {};
  return win::WidePath(std::string_view(buffer, static_cast<size_t>(n)));
}

class Classes {
 public:
  explicit Classes(bool per_user) {
    if (per_user) {
      RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(u"Software\\Classes"), 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
    } else {
      root_ = HKEY_CLASSES_ROOT;
    }
  }
  ~Classes() {
    if (root_ && root_ != HKEY_CLASSES_ROOT)
      RegCloseKey(root_);
  }
  bool ok() const { return root_ != nullptr; }

  // Sets a value of `path` (null name: the default value), creating the key.
  bool Set(const std::u16string& path, const char16_t* name, const std::u16string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root_, reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    bool ok =
        RegSetValueExW(key, reinterpret_cast<LPCWSTR>(name), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
  }
  bool Create(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root_, reinterpret_cast<LPCWSTR>(path.c_str()), 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
  void Delete(const std::u16string& path) {
    RegDeleteTreeW(root_, reinterpret_cast<LPCWSTR>(path.c_str()));
    RegDeleteKeyW(root_, reinterpret_cast<LPCWSTR>(path.c_str()));
  }

 private:
  HKEY root_ = nullptr;
};

const std::u16string kRootClass = u"TSL API Root Class";

std::u16string ClsidKey() {
  return u"CLSID\\" + win::FormatGuidW(TSL::API::CLSID_APIWrapper);
}

bool RegisterTypeLibrary(const std::u16string& program, bool per_user) {
  // The library file sits beside the program as "<program>.tlb"; library 1 is the 32-bit one.
  ITypeLib* library = nullptr;
  if (FAILED(LoadTypeLib(program.c_str(), &library)))
    return false;
  HRESULT hr = per_user ? RegisterTypeLibForUser(library, program.c_str(), nullptr)
                        : RegisterTypeLib(library, program.c_str(), nullptr);
  library->Release();
  return SUCCEEDED(hr);
}

// Handles a registration switch; false when a step failed.
bool HandleSwitch(std::u16string_view name) {
  const std::u16string program = ProgramPath();
  if (win::EqualsIgnoreCase(name, u"RegServer"))
    return RegisterServer(program, false);
  if (win::EqualsIgnoreCase(name, u"RegServerPerUser"))
    return RegisterServer(program, true);
  if (win::EqualsIgnoreCase(name, u"UnregServer"))
    return UnregisterServer(false);
  return UnregisterServer(true);
}

void RunComServer() {
  g_running = true;
  SetEvent(ComStartEvent());
  IClassFactory* factory = TSL::API::NewAPIWrapperFactory();
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(TSL::API::CLSID_APIWrapper, factory, CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie);
  if (SUCCEEDED(hr)) {
    // Waits alertably, so that queued printer events run here, and serves the calls queued
    // for this apartment; then takes at most one message.
    HANDLE apartment = com::ApartmentEvent();
    for (;;) {
      MsgWaitForMultipleObjectsEx(1, &apartment, kLoopWaitMs, QS_ALLINPUT, MWMO_ALERTABLE);
      com::RunApartmentWork();
      MSG msg;
      if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT)
          break;
        DispatchMessageW(&msg);
      }
    }
    CoRevokeClassObject(cookie);
  } else {
    // Without the class object the engine runs on without automation clients.
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
      DispatchMessageW(&msg);
  }
  factory->Release();
}

}  // namespace

void SetComServerArguments(std::vector<std::u16string> items) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_items = std::move(items);
}

HANDLE ComStartEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

bool ComServerRunning() {
  return g_running;
}

DWORD RegistrationResult() {
  return g_registration;
}

HANDLE EventThread() {
  return g_running ? g_thread.load() : nullptr;
}

bool IsRegistrationSwitch(const std::u16string& item) {
  if (item.size() < 2 || (item[0] != u'-' && item[0] != u'/'))
    return false;
  std::u16string_view name(item);
  name.remove_prefix(1);
  for (const char16_t* known :
       {u"RegServer", u"UnregServer", u"RegServerPerUser", u"UnregServerPerUser"}) {
    if (win::EqualsIgnoreCase(name, known))
      return true;
  }
  return false;
}

bool RegisterServer(const std::u16string& program, bool per_user) {
  Classes classes(per_user);
  if (!classes.ok() || program.empty())
    return false;
  const std::u16string clsid = win::FormatGuidW(TSL::API::CLSID_APIWrapper);
  const std::u16string appid = win::FormatGuidW(TSL::API::APPID_TSL);
  bool ok = classes.Set(u"AppID\\" + appid, nullptr, u"TSL API Server") &&
            classes.Set(u"AppID\\TSLCORE.EXE", u"AppID", appid);
  ok = ok && classes.Set(u"TSL.APIWrapper.5", nullptr, kRootClass) &&
       classes.Set(u"TSL.APIWrapper.5\\CLSID", nullptr, clsid) &&
       classes.Set(u"TSL.APIWrapper", nullptr, kRootClass) &&
       classes.Set(u"TSL.APIWrapper\\CLSID", nullptr, clsid) &&
       classes.Set(u"TSL.APIWrapper\\CurVer", nullptr, u"TSL.APIWrapper.5");
  // The class key is replaced whole.
  classes.Delete(ClsidKey());
  ok = ok && classes.Set(ClsidKey(), nullptr, kRootClass) &&
       classes.Set(ClsidKey() + u"\\ProgID", nullptr, u"TSL.APIWrapper.5") &&
       classes.Set(ClsidKey() + u"\\VersionIndependentProgID", nullptr, u"TSL.APIWrapper") &&
       classes.Create(ClsidKey() + u"\\Programmable") &&
       classes.Set(ClsidKey() + u"\\LocalServer32", nullptr, program) &&
       classes.Set(ClsidKey() + u"\\TypeLib", nullptr, win::FormatGuidW(TSL::API::LIBID_TSL));
  return ok && RegisterTypeLibrary(program, per_user);
}

bool UnregisterServer(bool per_user) {
  Classes classes(per_user);
  if (!classes.ok())
    return false;
  classes.Delete(ClsidKey());
  classes.Delete(u"TSL.APIWrapper.5");
  classes.Delete(u"TSL.APIWrapper");
  bool ok = true;
  for (SYSKIND kind : {SYS_WIN32, SYS_WIN64}) {
    HRESULT hr =
        per_user ? UnRegisterTypeLibForUser(TSL::API::LIBID_TSL, TSL::API::kLibraryMajor,
                                            TSL::API::kLibraryMinor, TSL::API::kLibraryLcid, kind)
                 : UnRegisterTypeLib(TSL::API::LIBID_TSL, TSL::API::kLibraryMajor,
                                     TSL::API::kLibraryMinor, TSL::API::kLibraryLcid, kind);
    (void)hr;  // a library that was not registered for this kind is not a failure
  }
  // The AppID key stays; its program entry goes.
  classes.Delete(u"AppID\\TSLCORE.EXE");
  return ok;
}

DWORD ComServerThread(LPVOID) {
  std::vector<std::u16string> items;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    items = g_items;
  }
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue before anyone posts
  g_thread_id = GetCurrentThreadId();
  g_thread = OpenThread(THREAD_SET_CONTEXT, FALSE, GetCurrentThreadId());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  DWORD result = 0;
  bool handled = false;
  for (const auto& item : items) {
    if (IsRegistrationSwitch(item)) {
      handled = true;
      result = HandleSwitch(std::u16string_view(item).substr(1)) ? 0 : 1;
      g_registration = result;
      break;
    }
  }
  if (!handled)
    RunComServer();
  CoUninitialize();
  g_running = false;
  g_thread_id = 0;
  if (HANDLE thread = g_thread.exchange(nullptr))
    CloseHandle(thread);
  SetEvent(ComStartEvent());
  return result;
}

CTSLModule& CTSLModule::Get() {
  static CTSLModule module;
  return module;
}

long CTSLModule::Lock() {
  return ++g_module_locks;
}

long CTSLModule::Unlock() {
  long left = --g_module_locks;
  if (left == 0) {
    if (DWORD id = g_thread_id)
      PostThreadMessageW(id, WM_QUIT, 0, 0);
  }
  return left;
}

long CTSLModule::lock_count() const {
  return g_module_locks;
}

bool IsComServerIdle() {
  return CTSLModule::Get().lock_count() < 2;
}

}  // namespace engine
