// Setting a printer's own default device mode, for the programs that change printer settings.
// Inline, so that only the programs that print link the spooler.
#pragma once

#include <string>

#include "platform/spooler/WinSpool.h"
#include "tools/cli/Cli.h"

namespace cli {

// Makes `devmode` the printer's own default (level 8, which needs administrator access), the
// one jobs that bring no device mode of their own print with. Returns kDone, or kFailed after
// the message "<what>: setting the printer's default: ...".
inline int SetPrinterDefault(const std::u16string& printer,
                             DEVMODEW* devmode,
                             const std::string& what) {
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE handle = nullptr;
  PRINTER_INFO_8W global{devmode};
  if (!OpenPrinterW(printer.c_str(), &handle, &all) ||
      !SetPrinterW(handle, 8, reinterpret_cast<LPBYTE>(&global), 0)) {
    const DWORD error = GetLastError();
    if (handle)
      ClosePrinter(handle);
    return FailSystem(what + ": setting the printer's default", error);
  }
  ClosePrinter(handle);
  return kDone;
}

}  // namespace cli
