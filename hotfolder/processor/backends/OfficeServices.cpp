/*
 * Looks up a printer's port through the spooler and registers that lookup, with the PDF page
 * reader, as callbacks of platform/office, so the Office objects get both without calling this
 * side by name.
 */
#include "hotfolder/processor/backends/OfficeServices.h"

#include <vector>

#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"

namespace sg {

std::u16string PrinterPort(const std::u16string& printer) {
  HANDLE handle = nullptr;
  if (!OpenPrinterW(printer.c_str(), &handle, nullptr))
    return {};
  // The first call only asks for the size. The buffer is made of 64-bit words so that the
  // structure's pointers are aligned: 20 needed bytes give 20 / 8 + 1 = 3 words, 24 bytes.
  DWORD needed = 0;
  GetPrinterW(handle, 2, nullptr, 0, &needed);
  std::vector<uint64_t> buffer(needed / 8 + 1);
  std::u16string port;
  if (needed && GetPrinterW(handle, 2, reinterpret_cast<LPBYTE>(buffer.data()),
                            static_cast<DWORD>(buffer.size() * 8), &needed)) {
    const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
    // pPortName points into the buffer, so the text is copied out before the buffer goes.
    if (info->pPortName)
      port = info->pPortName;
  }
  ClosePrinter(handle);
  return port;
}

void InstallOfficeServices() {
  office::SetPdfInspector(InspectPdfPages);
  office::SetPortResolver(PrinterPort);
}

}  // namespace sg
