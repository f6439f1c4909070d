// The property-sheet entry points: printing preferences and DocumentProperties with or without a
// dialog, and the printer-properties sheet.
#pragma once

#include "platform/spooler/PrinterInterface.h"
#include "platform/user/CommCtrl.h"

namespace iface {

LONG DocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lparam);
LONG DevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lparam);

// Unload: frees the per-application list.
void ReleaseSheetState();

}  // namespace iface
