// The engine printer's jobs as the spooler lists them, for the job tracking.
#include <vector>

#include "hotfolder/processor/tracking/JobTracking.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Status.h"
#include "platform/win/Time.h"

namespace sg {

namespace {

// The machine and user names of a job may be null pointers. They become empty strings here,
// because building a string from a null pointer is undefined.
String Text(LPCWSTR text) {
  return text == nullptr ? String() : String(text);
}

// Converts with the time zone of the running system, so the result is local time as
// SpoolerJob::submitted requires. A failed conversion gives 0.
TDateTime LocalTimeOf(const SYSTEMTIME& utc) {
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    return 0;
  return vcl::EncodeDateTime(local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                             local.wSecond, local.wMilliseconds);
}

class SpoolerJobs : public SpoolerJobSource {
 public:
  // The list is cleared first, so a failed read leaves it empty instead of holding the jobs of an
  // earlier read.
  bool GetJobs(const String& printer, std::vector<SpoolerJob>* jobs, String* error) override {
    jobs->clear();
    HANDLE handle = nullptr;
    if (!OpenPrinterW(printer.c_str(), &handle, nullptr)) {
      *error = u"OpenPrinter: " + ErrorCodeText(GetLastError());
      return false;
    }
    DWORD needed = 0, returned = 0;
    // Called without a buffer just to learn the size in `needed`, so its result is ignored. When
    // `needed` stays 0 the read ends as a success with no jobs.
    EnumJobsW(handle, 0, 100, 1, nullptr, 0, &needed, &returned);
    std::vector<uint8_t> buffer(needed);
    bool ok = needed == 0 ||
              EnumJobsW(handle, 0, 100, 1, buffer.data(), needed, &needed, &returned) != FALSE;
    if (!ok) {
      *error = ErrorCodeText(GetLastError());
    } else if (needed != 0) {
      // The strings of each record lie in the same buffer, so they are copied into the SpoolerJob
      // before the buffer goes out of scope.
      const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
      for (DWORD i = 0; i < returned; ++i) {
        if (info[i].pDocument == nullptr)
          continue;
        SpoolerJob job;
        job.id = info[i].JobId;
        job.machine = Text(info[i].pMachineName);
        // "\\PC1" becomes "PC1", the bare computer name.
        while (!job.machine.empty() && job.machine[0] == u'\\')
          job.machine.erase(0, 1);
        job.user = Text(info[i].pUserName);
        job.document = Text(info[i].pDocument);
        job.status = info[i].Status;
        job.submitted = LocalTimeOf(info[i].Submitted);
        jobs->push_back(std::move(job));
      }
    }
    ClosePrinter(handle);
    return ok;
  }

  bool RemoveJob(const String& printer, uint32_t id, String* error) override {
    HANDLE handle = nullptr;
    if (!OpenPrinterW(printer.c_str(), &handle, nullptr)) {
      *error = u"OpenPrinter: " + ErrorCodeText(GetLastError());
      return false;
    }
    // Level 0 with no data sends just the delete command and leaves the job's other settings
    // alone.
    const bool ok = SetJobW(handle, id, 0, nullptr, JOB_CONTROL_DELETE) != FALSE;
    if (!ok)
      *error = ErrorCodeText(GetLastError());
    ClosePrinter(handle);
    return ok;
  }
};

}  // namespace

std::unique_ptr<SpoolerJobSource> MakeSpoolerJobSource() {
  return std::make_unique<SpoolerJobs>();
}

}  // namespace sg
