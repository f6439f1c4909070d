// The exported printer-interface entry points of tslprn.
#include "driver/iface/Capabilities.h"
#include "driver/iface/Events.h"
#include "driver/iface/PropertySheets.h"
#include "platform/win/Export.h"

extern "C" {

TSL_EXPORT LONG DrvDocumentPropertySheets(PROPSHEETUI_INFO* info, LPARAM lparam) {
  return iface::DocumentPropertySheets(info, lparam);
}

TSL_EXPORT LONG DrvDevicePropertySheets(PROPSHEETUI_INFO* info, LPARAM lparam) {
  return iface::DevicePropertySheets(info, lparam);
}

TSL_EXPORT DWORD DrvDeviceCapabilities(HANDLE printer,
                                       LPWSTR device_name,
                                       WORD capability,
                                       LPVOID output,
                                       PDEVMODEW devmode) {
  return iface::DeviceCapabilities(printer, device_name, capability, output, devmode);
}

TSL_EXPORT BOOL
DrvConvertDevMode(LPWSTR printer_name, PDEVMODEW in, PDEVMODEW out, PLONG needed, DWORD mode) {
  return iface::ConvertDevMode(printer_name, in, out, needed, mode);
}

TSL_EXPORT BOOL DevQueryPrintEx(DEVQUERYPRINT_INFO* info) {
  return iface::DevQueryPrintEx(info);
}

TSL_EXPORT BOOL DrvUpgradePrinter(DWORD level, LPBYTE info) {
  return iface::UpgradePrinter(level, info);
}

TSL_EXPORT BOOL DrvQueryColorProfile(HANDLE, LPVOID, ULONG, LPVOID, ULONG*, FLONG*) {
  return FALSE;
}

TSL_EXPORT BOOL DrvDriverEvent(DWORD event, DWORD level, LPBYTE driver_info, LPARAM lparam) {
  return iface::DriverEvent(event, level, driver_info, lparam);
}

TSL_EXPORT BOOL DrvPrinterEvent(LPWSTR printer_name, int event, DWORD flags, LPARAM lparam) {
  return iface::PrinterEvent(printer_name, event, flags, lparam);
}

TSL_EXPORT int DrvDocumentEvent(HANDLE printer,
                                HDC dc,
                                int event,
                                ULONG cb_in,
                                LPVOID in,
                                ULONG cb_out,
                                LPVOID out) {
  return iface::DocumentEvent(printer, dc, event, cb_in, in, cb_out, out);
}

}  // extern "C"
