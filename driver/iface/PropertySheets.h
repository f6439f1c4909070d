// The property-sheet entry points: printing preferences and DocumentProperties with or without a
// dialog, and the printer-properties sheet.
#pragma once

#include <string>

#include "platform/spooler/PrinterInterface.h"
#include "platform/user/CommCtrl.h"

namespace iface {

LONG DocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lparam);
// The same for the header's printer known as `name` (the cache key; remote when it begins
// with a backslash) instead of the name the printer reports, as a connection's is.
LONG DocumentPropertySheetsAs(PROPSHEETUI_INFO* info, LPARAM lparam, const std::u16string& name);
LONG DevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lparam);

// Unload: frees the per-application list.
void ReleaseSheetState();

}  // namespace iface
