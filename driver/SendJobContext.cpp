// Handing a new job's context to the port monitor of the printer's server (XcvData "9"),
// which keeps it as printer data until the spooler side starts the job.
#include <cstring>
#include <string>
#include <vector>

#include "driver/JobContextLink.h"
#include "driver/shared/JobContext.h"
#include "platform/spooler/WinSpool.h"

// Looks up the printer's name and server, builds this process's context for that name, and sends
// both with the job id in one message over the server's XcvPort handle. Any step that fails ends
// the function quietly.
void SendJobContext(HANDLE printer, DWORD job_id) {
  DWORD needed = 0;
  GetPrinterW(printer, 4, nullptr, 0, &needed);
  if (needed < sizeof(PRINTER_INFO_4W))
    return;
  std::vector<BYTE> buffer(needed);
  if (!GetPrinterW(printer, 4, buffer.data(), needed, &needed))
    return;
  const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
  std::u16string name = info->pPrinterName ? info->pPrinterName : u"";
  std::u16string server = info->pServerName ? info->pServerName : u"";
  JobContext context;
  std::memset(&context, 0, sizeof(context));
  BuildJobContext(&context, name.c_str());

  // A server of "\\HOST" gives "\\HOST\,XcvPort TSL"; without a server the name addresses the
  // local spooler.
  std::u16string xcv_name = server.empty() ? u",XcvPort TSL" : server + u"\\,XcvPort TSL";
  HANDLE xcv = nullptr;
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, 0};
  if (!OpenPrinterW(xcv_name.c_str(), &xcv, &defaults))
    return;
  // Message layout: the name with its terminator, the 4-byte job id, the JobContext, then four
  // zero bytes. A three-letter name takes 8 bytes, so the id starts at offset 8.
  std::vector<BYTE> input((name.size() + 1) * sizeof(char16_t));
  std::memcpy(input.data(), name.c_str(), input.size());
  const BYTE* id = reinterpret_cast<const BYTE*>(&job_id);
  input.insert(input.end(), id, id + 4);
  const BYTE* record = reinterpret_cast<const BYTE*>(&context);
  input.insert(input.end(), record, record + sizeof(context));
  input.insert(input.end(), 4, 0);
  DWORD status = 0;
  XcvDataW(xcv, u"9", input.data(), static_cast<DWORD>(input.size()), nullptr, 0, &needed, &status);
  ClosePrinter(xcv);
}
