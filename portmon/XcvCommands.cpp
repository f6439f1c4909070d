#include "portmon/XcvCommands.h"

#include <cstring>
#include <string>
#include <vector>

#include "driver/shared/JobContext.h"
#include "driver/shared/Records.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "portmon/Caller.h"
#include "portmon/MonitorState.h"
#include "portmon/Rendezvous.h"
#include "portmon/TempPrinters.h"
#include "portmon/XcvInput.h"

namespace {

constexpr char16_t kMonitorUi[] = u"localui.dll";
constexpr DWORD kMonitorUiBytes = sizeof(kMonitorUi);
constexpr DWORD kAccountChars = 257;
constexpr char16_t kJobContextsKey[] = u"JobContexts";
constexpr DWORD kMaxJobInfoBytes = 1u << 20;

// Printer commands act for the spooler itself or an administrator only.
bool MayManagePrinters(const MonitorCaller& caller) {
  return IsSpoolerIdentity(caller) || IsAdministrator(caller);
}

// Whether job `job_id` of `printer` was submitted by `caller`.
bool JobBelongsTo(HANDLE printer, DWORD job_id, const MonitorCaller& caller) {
  DWORD needed = 0;
  GetJobW(printer, job_id, 1, nullptr, 0, &needed);
  if (needed < sizeof(JOB_INFO_1W) || needed > kMaxJobInfoBytes)
    return false;
  std::vector<uint8_t> buffer(needed);
  if (!GetJobW(printer, job_id, 1, buffer.data(), needed, &needed))
    return false;
  const auto* job = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
  if (!job->pUserName || job->JobId != job_id)
    return false;
  std::u16string user = job->pUserName;
  return SameName(user, caller.user) || SameName(user, caller.account);
}

DWORD StoreJobContext(const BYTE* in, DWORD cb_in, const MonitorCaller& caller) {
  JobContextInput input;
  if (!ParseJobContextInput(in, cb_in, kStoredJobContextSize, &input))
    return 0;
  HANDLE client = RevertToPrinterSelf();
  PRINTER_DEFAULTSW defaults{nullptr, nullptr, PRINTER_ACCESS_ADMINISTER};
  HANDLE printer = nullptr;
  DWORD status = 0;
  if (OpenPrinterW(input.printer.c_str(), &printer, &defaults)) {
    // Only the job's own submitter may leave or remove its context.
    if (JobBelongsTo(printer, input.job_id, caller)) {
      char16_t value[9];
      JobContextValueName(input.job_id, value);
      if (input.context)
        SetPrinterDataExW(printer, kJobContextsKey, value, REG_BINARY,
                          const_cast<LPBYTE>(input.context),
                          static_cast<DWORD>(kStoredJobContextSize));
      else
        DeletePrinterDataExW(printer, kJobContextsKey, value);
      status = 1;
    }
    ClosePrinter(printer);
  }
  if (client)
    ImpersonatePrinterClient(client);
  return status;
}

// Any caller may have the monitor's server started, but it is the monitor's own: its endpoints
// are made with the spooler's rights, never the impersonated caller's, who could otherwise
// own, replace or listen on them.
DWORD StartServerAsMonitor() {
  HANDLE client = RevertToPrinterSelf();
  const bool started = StartRendezvousServer();
  if (client)
    ImpersonatePrinterClient(client);
  return started ? 1 : 0;
}

DWORD WriteAccountName(const MonitorCaller& caller, BYTE* out, DWORD cb_out, DWORD* needed) {
  if (!out || cb_out < kAccountChars * sizeof(char16_t) || caller.account.empty())
    return 0;
  std::u16string account = caller.account.substr(0, kAccountChars - 1);
  size_t bytes = (account.size() + 1) * sizeof(char16_t);
  std::memcpy(out, account.c_str(), bytes);
  if (needed)
    *needed = static_cast<DWORD>(bytes);
  return 1;
}

}  // namespace

DWORD RunXcvCommand(LPCWSTR command,
                    const BYTE* in,
                    DWORD cb_in,
                    BYTE* out,
                    DWORD cb_out,
                    DWORD* needed) {
  if (!command)
    return ERROR_INVALID_PARAMETER;
  if (std::u16string_view(command) == u"MonitorUI") {
    if (!needed)
      return ERROR_INVALID_PARAMETER;
    *needed = kMonitorUiBytes;
    if (!out || cb_out < kMonitorUiBytes)
      return ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out, kMonitorUi, kMonitorUiBytes);
    return ERROR_SUCCESS;
  }
  if (!command[0] || command[1] != u'\0')
    return ERROR_NOT_SUPPORTED;
  MonitorCaller caller = CurrentMonitorCaller();
  switch (command[0]) {
    case u'3': {
      if (!MayManagePrinters(caller))
        return ERROR_ACCESS_DENIED;
      uint32_t share = 0;
      std::u16string name;
      if (!ParseAddPrinterInput(in, cb_in, &share, &name) || !out)
        return 0;
      WaitForStartupCleanup();
      return AddTemporaryPrinter(name, share != 0, reinterpret_cast<char16_t*>(out),
                                 cb_out / sizeof(char16_t), needed);
    }
    case u'4': {
      if (!MayManagePrinters(caller))
        return ERROR_ACCESS_DENIED;
      std::u16string name;
      if (!ParsePrinterNameInput(in, cb_in, &name))
        return 0;
      WaitForStartupCleanup();
      return DeleteTemporaryPrinter(name);
    }
    case u'5': {
      if (!MayManagePrinters(caller))
        return ERROR_ACCESS_DENIED;
      std::u16string name;
      const uint8_t* devmode = nullptr;
      size_t devmode_size = 0;
      if (!ParseDevModeInput(in, cb_in, &name, &devmode, &devmode_size))
        return 0;
      WaitForStartupCleanup();
      // An aligned copy of exactly the checked size.
      std::vector<uint8_t> copy(devmode, devmode + devmode_size);
      return SetTemporaryPrinterDevMode(name, copy.data());
    }
    case u'6':
      return StartServerAsMonitor();
    case u'7':
      // No batch logon and no policy change: the guest's engine starts only from a running
      // guest process, so there is nothing to prepare, and the guest is told so.
      return IsGuestUid(caller.uid) ? 0 : 1;
    case u'8':
      return WriteAccountName(caller, out, cb_out, needed);
    case u'9':
      return StoreJobContext(in, cb_in, caller);
    case u'A':
      return 1;
    default:
      return ERROR_NOT_SUPPORTED;
  }
}
