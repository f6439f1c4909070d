// What the winspool client calls in a printer driver's interface half, loaded into the
// application's process: document events, the document and device property sheets, the
// capability queries and the printer events. Also the records those calls take.
#pragma once

#include "platform/spooler/WinSpool.h"
#include "platform/user/CommCtrl.h"

// DrvDocumentEvent events and results. Inputs: CREATEDCPRE a DOCEVENT_CREATEDCPRE;
// CREATEDCPOST, RESETDCPRE and RESETDCPOST a PDEVMODEW (the DC's device mode); STARTDOC a
// pointer to the DOCINFOW; STARTDOCPOST the job id (a DWORD); the others none.
inline constexpr int DOCUMENTEVENT_CREATEDCPRE = 1, DOCUMENTEVENT_CREATEDCPOST = 2,
                     DOCUMENTEVENT_RESETDCPRE = 3, DOCUMENTEVENT_RESETDCPOST = 4,
                     DOCUMENTEVENT_STARTDOC = 5, DOCUMENTEVENT_STARTPAGE = 6,
                     DOCUMENTEVENT_ENDPAGE = 7, DOCUMENTEVENT_ENDDOC = 8,
                     DOCUMENTEVENT_ABORTDOC = 9, DOCUMENTEVENT_DELETEDC = 10,
                     DOCUMENTEVENT_ESCAPE = 11, DOCUMENTEVENT_ENDDOCPOST = 12,
                     DOCUMENTEVENT_STARTDOCPOST = 13;
inline constexpr int DOCUMENTEVENT_SUCCESS = 1, DOCUMENTEVENT_UNSUPPORTED = 0,
                     DOCUMENTEVENT_FAILURE = -1;

// The input of DOCUMENTEVENT_CREATEDCPRE.
struct DOCEVENT_CREATEDCPRE {
  LPWSTR pszDriver;
  LPWSTR pszDevice;
  PDEVMODEW pdm;
  BOOL bIC;
};

// DrvPrinterEvent events.
inline constexpr int PRINTER_EVENT_CONFIGURATION_CHANGE = 0, PRINTER_EVENT_ADD_CONNECTION = 1,
                     PRINTER_EVENT_DELETE_CONNECTION = 2, PRINTER_EVENT_INITIALIZE = 3,
                     PRINTER_EVENT_DELETE = 4, PRINTER_EVENT_CACHE_REFRESH = 5,
                     PRINTER_EVENT_CACHE_DELETE = 6, PRINTER_EVENT_ATTRIBUTES_CHANGED = 7;
// DrvDriverEvent events.
inline constexpr DWORD DRIVER_EVENT_INITIALIZE = 1, DRIVER_EVENT_DELETE = 2;

// The header DrvDevicePropertySheets receives as its lParamInit.
struct DEVICEPROPERTYHEADER {
  WORD cbSize;
  WORD Flags;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
};
static_assert(sizeof(DEVICEPROPERTYHEADER) == 24);
inline constexpr WORD DPS_NOPERMISSION = 0x1;

using PFN_DrvDocumentEvent =
    int (*)(HANDLE printer, HDC dc, int event, ULONG cb_in, LPVOID in, ULONG cb_out, LPVOID out);
using PFN_DrvDocumentPropertySheets = LONG (*)(PROPSHEETUI_INFO* info, LPARAM lparam);
using PFN_DrvDevicePropertySheets = LONG (*)(PROPSHEETUI_INFO* info, LPARAM lparam);
using PFN_DrvDeviceCapabilities = DWORD (*)(HANDLE printer,
                                            LPWSTR device_name,
                                            WORD capability,
                                            LPVOID output,
                                            PDEVMODEW devmode);
using PFN_DrvPrinterEvent = BOOL (*)(LPWSTR printer_name, int event, DWORD flags, LPARAM lparam);
using PFN_DrvDriverEvent = BOOL (*)(DWORD event, DWORD level, LPBYTE driver_info, LPARAM lparam);

// DrvUpgradePrinter (level 1) when a printer's driver is installed again.
struct DRIVER_UPGRADE_INFO_1 {
  LPWSTR pPrinterName;
  LPWSTR pOldDriverDirectory;
};
using PFN_DrvUpgradePrinter = BOOL (*)(DWORD level, LPBYTE info);
