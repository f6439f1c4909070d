// The printer-interface calls that need no dialog: the capability queries, the spooler's
// device-mode conversion, the print-queue check, the upgrade notification and the colour-profile
// query.
#pragma once

#include "driver/shared/Records.h"
#include "platform/spooler/Ddi.h"
#include "platform/win/Types.h"

// Capability codes.
inline constexpr WORD DC_FIELDS = 1, DC_PAPERS = 2, DC_PAPERSIZE = 3, DC_MINEXTENT = 4,
                      DC_MAXEXTENT = 5, DC_BINS = 6, DC_DUPLEX = 7, DC_SIZE = 8, DC_EXTRA = 9,
                      DC_VERSION = 10, DC_DRIVER = 11, DC_BINNAMES = 12, DC_ENUMRESOLUTIONS = 13,
                      DC_FILEDEPENDENCIES = 14, DC_TRUETYPE = 15, DC_PAPERNAMES = 16,
                      DC_ORIENTATION = 17, DC_COPIES = 18, DC_COLLATE = 22, DC_PRINTRATE = 26,
                      DC_PRINTRATEUNIT = 27, DC_PRINTERMEM = 28, DC_MEDIAREADY = 29, DC_STAPLE = 30,
                      DC_PRINTRATEPPM = 31, DC_COLORDEVICE = 32, DC_NUP = 33;
// DrvConvertDevMode modes.
inline constexpr DWORD CDM_CONVERT = 1, CDM_CONVERT351 = 2, CDM_DRIVER_DEFAULT = 4;

// The size of the device mode the driver hands out: 220 public and 5420 private bytes.
inline constexpr DWORD kDriverDevModeSize = 5640;

namespace iface {

// The capability's value; outputs are written only when `output` is given.
DWORD DeviceCapabilities(HANDLE printer,
                         const char16_t* device_name,
                         WORD capability,
                         void* output,
                         const DEVMODEW* devmode);
// Converts `in` into the driver's device mode in `out`; `*needed` is always set to 5640.
BOOL ConvertDevMode(const char16_t* printer_name,
                    const DEVMODEW* in,
                    DEVMODEW* out,
                    LONG* needed,
                    DWORD mode);
BOOL DevQueryPrintEx(DEVQUERYPRINT_INFO* info);
BOOL UpgradePrinter(DWORD level, LPBYTE info);

// The length of a caller's device mode from its own size fields, 0 for null.
size_t DevModeLength(const DEVMODEW* devmode);

}  // namespace iface
