// Driver, printer and document events and the one-time set-up steps.
#include "driver/iface/Events.h"

#include <cstring>

#include "driver/iface/CallerScope.h"
#include "driver/iface/DriverLink.h"
#include "driver/shared/DevMode.h"
#include "driver/shared/ProductSettings.h"
#include "driver/shared/Runtime.h"
#include "driver/shared/StringTable.h"
#include "platform/com/TypeLib.h"
#include "platform/gdi/GdiExt.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Wait.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/User.h"
#include "platform/win/Status.h"
#include "platform/win/Time.h"
#include "platform/win/WideText.h"

namespace iface {

namespace {

constexpr char16_t kCaption[] = u"Tessaline";
constexpr char16_t kRunKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char16_t kRunValue[] = u"TSL Print Monitor";
constexpr char16_t kDeletionEvent[] = u"Global\\TSL_OnDriverDeletion";
constexpr char16_t kSetupEvent[] = u"tslprn_DoPerUserSetup";
constexpr char16_t kDriverName[] = u"Tessaline";
constexpr DWORD kProgramWaitMs = 10000;
constexpr DWORD kPathChars = 260;

struct OfficeAddin {
  const char16_t* file;
  const char16_t* class_id;
};
constexpr OfficeAddin kAddins[] = {
    {u"TSLOfficeAddin2000.dll", u"{67922C5E-DA4D-44E4-BE08-195B3794B7FC}"},
    {u"TSLOfficeAddin2007.dll", u"{45E59120-E1D0-4438-963F-A84B1957CF0B}"},
    {u"TSLOfficeAddin2010x64.dll", nullptr},
};

std::u16string EngineFolder() {
  char16_t folder[kPathChars] = {};
  if (GetEngineDirectory(folder, kPathChars) == 0)
    return {};
  return folder;
}

LSTATUS SetBinary(HKEY key, const char16_t* name, const void* data, DWORD size) {
  return RegSetValueExW(key, name, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
}

int64_t ReadStamp(HKEY key, const char16_t* name) {
  FILETIME time{};
  DWORD size = sizeof(time);
  DWORD type = 0;
  if (!key ||
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&time), &size) !=
          ERROR_SUCCESS ||
      size != sizeof(time)) {
    return 0;
  }
  return win::FileTimeToInt64(time);
}

void WriteStamp(HKEY key) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  SetBinary(key, u"InstallTimestamp", &now, sizeof(now));
}

// The installation time of the driver on this machine, 0 when it was never installed.
int64_t MachineStamp() {
  HKEY machine = OpenProductKey(true, KEY_READ);
  int64_t stamp = ReadStamp(machine, u"InstallTimestamp");
  if (machine)
    RegCloseKey(machine);
  return stamp;
}

int64_t UserStamp(const char16_t* subkey) {
  HKEY user = OpenProductKey(false, KEY_READ);
  if (!user)
    return 0;
  int64_t stamp = 0;
  if (!subkey) {
    stamp = ReadStamp(user, u"InstallTimestamp");
  } else {
    HKEY key = nullptr;
    if (RegOpenKeyExW(user, subkey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      stamp = ReadStamp(key, u"InstallTimestamp");
      RegCloseKey(key);
    }
  }
  RegCloseKey(user);
  return stamp;
}

std::u16string Message(uint32_t number, const std::u16string& insert = {}) {
  const char16_t* text = GetString(number);
  std::u16string out = text ? text : u"";
  static const std::u16string kInsert = u"%1!s!";
  for (size_t at = out.find(kInsert); at != std::u16string::npos;
       at = out.find(kInsert, at + insert.size())) {
    out.replace(at, kInsert.size(), insert);
  }
  return out;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return text;
}

// PRINTER_INFO_2 of an open printer; empty when it cannot be read.
std::vector<uint8_t> PrinterInfo2(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(needed);
  if (needed < sizeof(PRINTER_INFO_2W) ||
      !GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
    buffer.clear();
  }
  return buffer;
}

bool EnumPrinterNames(DWORD flags,
                      std::vector<std::u16string>* names,
                      std::vector<std::u16string>* drivers) {
  DWORD needed = 0, count = 0;
  EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &count);
  std::vector<uint8_t> buffer(needed);
  if (needed != 0 && !EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &count))
    return false;
  if (needed == 0 && GetLastError() != ERROR_SUCCESS &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return false;
  }
  auto* infos = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    names->push_back(infos[i].pPrinterName ? infos[i].pPrinterName : u"");
    if (drivers)
      drivers->push_back(infos[i].pDriverName ? infos[i].pDriverName : u"");
  }
  return true;
}

// Registers (or removes) the type library of a program or module and, with `number`, its
// library of that number ("\\N"). A missing library is no failure: nothing is registered.
void TypeLibraryStep(const std::u16string& path, bool register_library) {
  ITypeLib* library = nullptr;
  if (FAILED(LoadTypeLib(path.c_str(), &library)))
    return;
  if (register_library) {
    RegisterTypeLib(library, path.c_str(), nullptr);
  } else {
    TLIBATTR* attributes = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&attributes))) {
      UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                        attributes->lcid, attributes->syskind);
      library->ReleaseTLibAttr(attributes);
    }
  }
  library->Release();
}

// After an add-in's successful registration run: its type library and, on registration, the
// 32-bit in-process server path.
void AddinStep(int mode, const OfficeAddin& addin, const std::u16string& path) {
  if (!addin.class_id || (mode != 0 && mode != 3))
    return;
  TypeLibraryStep(path, mode == 0);
  if (mode != 0)
    return;
  std::u16string key_name =
      u"Wow6432Node\\CLSID\\" + std::u16string(addin.class_id) + u"\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key_name.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
  }
}

}  // namespace

std::u16string PrinterSubKey(const char16_t* printer_name) {
  std::u16string key = u"Printers\\";
  for (const char16_t* p = printer_name; p && *p; ++p)
    key.push_back(*p == u'\\' ? u',' : *p);
  return key;
}

BOOL RunProgram(const std::u16string& program, const std::vector<std::u16string>& arguments) {
  // The command line quotes every argument; the program itself is passed separately, so a
  // path with blanks can never start another program.
  std::u16string command = u"\"" + program + u"\"";
  for (const std::u16string& argument : arguments)
    command += u" \"" + argument + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return FALSE;
  }
  BOOL ended = WaitForSingleObject(info.hProcess, kProgramWaitMs) == WAIT_OBJECT_0;
  CloseHandle(info.hProcess);
  if (info.hThread)
    CloseHandle(info.hThread);
  return ended;
}

BOOL RegisterEngine(bool register_server) {
  std::u16string folder = EngineFolder();
  if (folder.empty())
    return FALSE;
  std::u16string engine = folder + u"tslcore.exe";
  if (!RunProgram(engine, {register_server ? u"-regserver" : u"-unregserver"}))
    return FALSE;
  // The engine program carries two type libraries: its own and the one numbered 2.
  TypeLibraryStep(engine, register_server);
  TypeLibraryStep(engine + u"\\2", register_server);
  return TRUE;
}

BOOL RegisterOfficeAddins(int mode, const char16_t* option) {
  static const std::vector<std::u16string> kSwitches[] = {
      {}, {u"/n", u"/i"}, {u"/n", u"/u", u"/i"}, {u"/u"}};
  if (mode < 0 || mode > 3)
    return FALSE;
  std::u16string folder = EngineFolder();
  BOOL result = FALSE;
  for (const OfficeAddin& addin : kAddins) {
    std::vector<std::u16string> arguments = {u"/s"};
    arguments.insert(arguments.end(), kSwitches[mode].begin(), kSwitches[mode].end());
    if (option && *option) {
      if (arguments.size() > 1)
        arguments.back() += u":" + std::u16string(option);
      else
        arguments.push_back(u":" + std::u16string(option));
    }
    std::u16string path = folder + addin.file;
    arguments.push_back(path);
    result = RunProgram(u"regsvr32", arguments);
    if (result)
      AddinStep(mode, addin, path);
  }
  return result;
}

BOOL SetOfficePluginEnabled(bool on) {
  if (!RegisterOfficeAddins(on ? 1 : 2, nullptr))
    return FALSE;
  DWORD value = on ? 1 : 0;
  return WriteProductSetting(u"MSOfficePlugin", &value, sizeof(value), false);
}

bool IsOfficePluginEnabled() {
  DWORD value = 0;
  return ReadProductSetting(u"MSOfficePlugin", &value, sizeof(value)) == sizeof(value) &&
         value != 0;
}

BOOL WriteRunValue() {
  std::u16string folder = EngineFolder();
  if (folder.empty())
    return FALSE;
  // Quoted: the engine folder may contain blanks.
  std::u16string command = u"\"" + folder + u"TSLCORE.EXE\" -PM";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return FALSE;
  }
  LSTATUS status =
      RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

BOOL DeleteRunValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
    return FALSE;
  LSTATUS status = RegDeleteValueW(key, kRunValue);
  RegCloseKey(key);
  return status == ERROR_SUCCESS;
}

BOOL DriverEvent(DWORD event, DWORD, LPBYTE, LPARAM) {
  if (event == DRIVER_EVENT_INITIALIZE) {
    HKEY machine = OpenProductKey(true, KEY_ALL_ACCESS);
    if (!machine)
      return TRUE;
    DWORD version = 0, size = sizeof(version), type = 0;
    if (RegQueryValueExW(machine, u"InstalledDriverVersion", nullptr, &type,
                         reinterpret_cast<BYTE*>(&version), &size) == ERROR_SUCCESS &&
        version == kInstalledDriverVersion) {
      RegCloseKey(machine);
      return TRUE;
    }
    version = kInstalledDriverVersion;
    RegSetValueExW(machine, u"InstalledDriverVersion", 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&version), sizeof(version));
    static const char16_t kTemp[] = u"&[TEMP]";
    SetBinary(machine, u"TempPath", kTemp, sizeof(kTemp));
    const DWORD log = 0;
    SetBinary(machine, u"Log", &log, sizeof(log));
    WriteStamp(machine);
    RegisterEngine(true);
    RegisterOfficeAddins(0, nullptr);
    if (HANDLE deletion = OpenEventW(EVENT_MODIFY_STATE, FALSE, kDeletionEvent)) {
      ResetEvent(deletion);
      CloseHandle(deletion);
    }
    RegDeleteTreeW(machine, u"PrintedDocs");
    HKEY docs = nullptr;
    if (RegCreateKeyExW(machine, u"PrintedDocs", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &docs, nullptr) == ERROR_SUCCESS) {
      const DWORD zero = 0;
      RegSetValueExW(docs, nullptr, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero),
                     sizeof(zero));
      RegCloseKey(docs);
    }
    RegCloseKey(machine);
  } else if (event == DRIVER_EVENT_DELETE) {
    RegisterEngine(false);
    RegisterOfficeAddins(3, nullptr);
    if (HKEY machine = OpenProductKey(true, KEY_ALL_ACCESS)) {
      const DWORD zero = 0;
      RegSetValueExW(machine, u"InstalledDriverVersion", 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&zero), sizeof(zero));
      RegCloseKey(machine);
    }
    if (HANDLE deletion = OpenEventW(EVENT_MODIFY_STATE, FALSE, kDeletionEvent)) {
      SetEvent(deletion);
      CloseHandle(deletion);
    }
  }
  return TRUE;
}

namespace {

void AddConnection(const char16_t* printer_name) {
  std::u16string name = printer_name;
  size_t last = name.rfind(u'\\');
  std::u16string server = last == std::u16string::npos ? std::u16string() : name.substr(0, last);
  std::u16string xcv_name = server + u"\\,XcvPort TSL";
  HANDLE xcv = nullptr;
  DWORD status = 0, needed = 0;
  bool answered = false;
  if (OpenPrinterW(xcv_name.c_str(), &xcv, nullptr)) {
    DWORD out = 0;
    answered = XcvDataW(xcv, u"7", nullptr, 0, reinterpret_cast<PBYTE>(&out), sizeof(out), &needed,
                        &status) != FALSE;
    ClosePrinter(xcv);
  }
  if (!answered || status == 0) {
    MessageBoxW(nullptr, Message(127, server).c_str(), kCaption, MB_ICONWARNING);
  }
  RegisterEngine(true);
  WriteRunValue();
  if (auto add = GetDriverLink().add_connection_at_engine)
    add(printer_name);
}

void DeleteConnection() {
  std::vector<std::u16string> names, drivers;
  if (!EnumPrinterNames(PRINTER_ENUM_CONNECTIONS, &names, &drivers))
    return;
  size_t ours = 0;
  for (const std::u16string& driver : drivers)
    ours += driver == kDriverName ? 1 : 0;
  // The connection being removed is still listed.
  if (ours <= 1)
    DeleteRunValue();
}

void InitializePrinter(const char16_t* printer_name) {
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  HANDLE printer = nullptr;
  if (!OpenPrinterW(printer_name, &printer, &defaults))
    return;
  DWORD one = 1;
  SetPrinterDataW(printer, u"EMFDespoolingSetting", REG_DWORD, reinterpret_cast<LPBYTE>(&one),
                  sizeof(one));
  ClosePrinter(printer);
}

}  // namespace

BOOL PrinterEvent(const char16_t* printer_name, int event, DWORD, LPARAM lparam) {
  switch (event) {
    case PRINTER_EVENT_ADD_CONNECTION:
      if (printer_name)
        AddConnection(printer_name);
      return TRUE;
    case PRINTER_EVENT_DELETE_CONNECTION:
      DeleteConnection();
      return TRUE;
    case PRINTER_EVENT_INITIALIZE:
      if (printer_name)
        InitializePrinter(printer_name);
      return TRUE;
    case PRINTER_EVENT_ATTRIBUTES_CHANGED:
      // Direct printing would bypass the driver's EMF road; the printer stays spooled.
      if (auto* info = reinterpret_cast<PRINTER_EVENT_ATTRIBUTES_INFO*>(lparam))
        info->dwNewAttributes &= ~PRINTER_ATTRIBUTE_DIRECT;
      return FALSE;
    default:
      return TRUE;
  }
}

namespace {

int StartDoc(HANDLE printer, LPVOID in) {
  std::vector<uint8_t> info2 = PrinterInfo2(printer);
  if (in) {
    const DOCINFOW* doc = *static_cast<DOCINFOW* const*>(in);
    if (doc && doc->lpszDatatype && *doc->lpszDatatype &&
        !win::StartsWithIgnoreCase(doc->lpszDatatype, u"RAW") &&
        !win::StartsWithIgnoreCase(doc->lpszDatatype, u"NT EMF")) {
      return DOCUMENTEVENT_FAILURE;
    }
  }
  if (info2.empty())
    return 0;
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(info2.data());
  if (!(info->Attributes & PRINTER_ATTRIBUTE_DIRECT))
    return 0;
  DWORD unused = 0;
  if (ReadSettingByCode(false, kSettingNonInteractive, &unused, sizeof(unused)))
    return DOCUMENTEVENT_FAILURE;
  int answer = MessageBoxW(nullptr, Message(128).c_str(), kCaption,
                           MB_SYSTEMMODAL | MB_ICONERROR | MB_YESNO);
  if (answer != IDYES)
    return DOCUMENTEVENT_FAILURE;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE admin = nullptr;
  bool switched = false;
  if (info->pPrinterName && OpenPrinterW(info->pPrinterName, &admin, &defaults)) {
    std::vector<uint8_t> current = PrinterInfo2(admin);
    if (!current.empty()) {
      auto* fresh = reinterpret_cast<PRINTER_INFO_2W*>(current.data());
      fresh->Attributes &= ~PRINTER_ATTRIBUTE_DIRECT;
      switched = SetPrinterW(admin, 2, current.data(), 0) != FALSE;
    }
    ClosePrinter(admin);
  }
  if (switched) {
    MessageBoxW(nullptr, Message(129).c_str(), kCaption, MB_ICONINFORMATION);
    return 0;
  }
  MessageBoxW(nullptr, Message(130).c_str(), kCaption, MB_ICONERROR);
  return DOCUMENTEVENT_FAILURE;
}

}  // namespace

int DocumentEvent(HANDLE printer, HDC, int event, ULONG cb_in, LPVOID in, ULONG, LPVOID) {
  CallerScope caller;
  switch (event) {
    case DOCUMENTEVENT_CREATEDCPRE:
    case DOCUMENTEVENT_CREATEDCPOST:
    case DOCUMENTEVENT_RESETDCPRE:
    case DOCUMENTEVENT_RESETDCPOST:
      return DOCUMENTEVENT_SUCCESS;
    case DOCUMENTEVENT_STARTDOC:
      if (!GetHostFacts().in_print_host)
        return 0;
      return StartDoc(printer, cb_in >= sizeof(void*) ? in : nullptr);
    case DOCUMENTEVENT_STARTDOCPOST: {
      if (GetHostFacts().in_spooler)
        return 0;
      DWORD job_id = 0;
      if (in && cb_in >= sizeof(DWORD))
        std::memcpy(&job_id, in, sizeof(job_id));
      const DriverLink& link = GetDriverLink();
      if (link.send_job_context)
        link.send_job_context(printer, job_id);
      if (link.engine_process_id) {
        if (DWORD engine = link.engine_process_id())
          AllowSetForegroundWindow(engine);
      }
      return 0;
    }
    default:
      return DOCUMENTEVENT_UNSUPPORTED;
  }
}

namespace {

// Removes the user's "Printers" subkeys of printers that exist no more.
void PruneStalePrinters() {
  std::vector<std::u16string> names;
  if (!EnumPrinterNames(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, &names, nullptr))
    return;
  std::vector<std::u16string> known;
  known.reserve(names.size());
  for (const std::u16string& name : names)
    known.push_back(Lower(PrinterSubKey(name.c_str()).substr(9)));
  HKEY user = OpenProductKey(false, KEY_ALL_ACCESS);
  if (!user)
    return;
  HKEY printers = nullptr;
  if (RegOpenKeyExW(user, u"Printers", 0, KEY_ALL_ACCESS, &printers) == ERROR_SUCCESS) {
    std::vector<std::u16string> stale;
    EnumSubKeys keys{printers};
    char16_t sub[kPathChars];
    while (keys.Next(sub, kPathChars) > 0) {
      bool found = false;
      for (const std::u16string& name : known)
        found = found || name == Lower(sub);
      if (!found)
        stale.emplace_back(sub);
    }
    for (const std::u16string& name : stale)
      RegDeleteTreeW(printers, name.c_str());
    RegCloseKey(printers);
  }
  RegCloseKey(user);
}

bool NeedsSetup(const std::u16string& subkey) {
  return UserStamp(subkey.c_str()) < MachineStamp();
}

}  // namespace

void PerUserSetup(const char16_t* printer_name, DWORD wait_ms) {
  if (!printer_name)
    return;
  std::u16string subkey = PrinterSubKey(printer_name);
  if (!NeedsSetup(subkey))
    return;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kSetupEvent);
  if (!event)
    return;
  if (GetLastError() == ERROR_ALREADY_EXISTS &&
      WaitForSingleObject(event, wait_ms) != WAIT_OBJECT_0) {
    // Another process's set-up did not finish in time: skip without a stamp, so a later call
    // tries again.
    CloseHandle(event);
    return;
  }
  if (UserStamp(nullptr) < MachineStamp()) {
    // A new driver installation resets the user's settings.
    DeleteProductKey(false);
    if (HKEY user = OpenProductKey(false, KEY_ALL_ACCESS)) {
      WriteStamp(user);
      RegCloseKey(user);
    }
  }
  if (NeedsSetup(subkey)) {
    PruneStalePrinters();
    if (auto setup = GetDriverLink().setup_user_at_engine)
      setup(printer_name);
    if (HKEY user = OpenProductKey(false, KEY_ALL_ACCESS)) {
      HKEY key = nullptr;
      if (RegCreateKeyExW(user, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &key, nullptr) == ERROR_SUCCESS) {
        WriteStamp(key);
        RegCloseKey(key);
      }
      RegCloseKey(user);
    }
    if (printer_name[0] != u'\\')
      SetOfficePluginEnabled(true);
  }
  SetEvent(event);
  CloseHandle(event);
}

}  // namespace iface
