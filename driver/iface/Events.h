// The spooler's and GDI's notifications to the driver (driver installed or removed, printer
// created, connected, disconnected or changed, document started) and the product's one-time
// set-up steps around them: the engine's registration, the Office add-ins, the logon Run value
// and the per-user set-up of a printer.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi/Gdi.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Types.h"

// The new attributes of PRINTER_EVENT_ATTRIBUTES_CHANGED.
struct PRINTER_EVENT_ATTRIBUTES_INFO {
  DWORD cbSize;
  DWORD dwOldAttributes;
  DWORD dwNewAttributes;
};

inline constexpr DWORD kInstalledDriverVersion = 0x4BA071A;

namespace iface {

BOOL DriverEvent(DWORD event, DWORD level, LPBYTE driver_info, LPARAM lparam);
BOOL PrinterEvent(const char16_t* printer_name, int event, DWORD flags, LPARAM lparam);
int DocumentEvent(HANDLE printer,
                  HDC dc,
                  int event,
                  ULONG cb_in,
                  LPVOID in,
                  ULONG cb_out,
                  LPVOID out);

// Runs `program` with `arguments` (no shell; the program path is passed as it is) and waits at
// most 10 s. TRUE when it ended in time.
BOOL RunProgram(const std::u16string& program, const std::vector<std::u16string>& arguments);
// The engine's COM registration ("-regserver" or "-unregserver").
BOOL RegisterEngine(bool register_server);
// Modes: 0 register, 1 per-user install, 2 per-user uninstall, 3 unregister. The result of the
// last add-in.
BOOL RegisterOfficeAddins(int mode, const char16_t* option);
BOOL SetOfficePluginEnabled(bool on);
bool IsOfficePluginEnabled();
// The engine folder's "TSLCORE.EXE -PM" as the current user's logon Run value, and its removal.
BOOL WriteRunValue();
BOOL DeleteRunValue();
// Gives the user the default settings profiles of the printer the first time he uses it after
// an installation. Waits at most `wait_ms` for another process's set-up.
void PerUserSetup(const char16_t* printer_name, DWORD wait_ms = 60000);
// The user subkey of a printer: "Printers\" and its name with every backslash as a comma.
std::u16string PrinterSubKey(const char16_t* printer_name);

}  // namespace iface
