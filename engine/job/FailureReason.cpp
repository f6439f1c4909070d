#include "engine/job/FailureReason.h"

#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace engine {
namespace {

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

// The reason of a system error in a few words, as file tools say it.
std::u16string Why(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return u"permission denied";
    case ERROR_WRITE_PROTECT:
      return u"read-only file system";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return u"no space left on the device";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return u"no such folder";
    default: {
      std::u16string text = SystemErrorText(error);
      if (text.empty())
        return win::Utf8ToUtf16(win::StatusName(error));
      while (!text.empty() && (text.back() == u'.' || text.back() == u' '))
        text.pop_back();
      if (!text.empty() && text[0] >= u'A' && text[0] <= u'Z')
        text[0] = static_cast<char16_t>(text[0] - u'A' + u'a');
      return text;
    }
  }
}

}  // namespace

std::u16string OutputFolderReason(const JobResult& result, const std::string& account) {
  std::u16string folder;
  if (result.code == kResultFolderNotCreated) {
    folder = result.path;
  } else if (result.code == kResultFileNotCreated) {
    size_t end = result.path.size();
    while (end > 0 && !IsSeparator(result.path[end - 1]))
      --end;
    folder = result.path.substr(0, end > 1 ? end - 1 : end);
  } else {
    return {};
  }
  return u"The output folder \"" + folder + u"\" cannot be written by " +
         win::Utf8ToUtf16(account) + u": " + Why(result.error);
}

void TellSpoolerWhy(const char16_t* printer, DWORD job_id, const std::u16string& reason) {
  if (!printer || !*printer || job_id == 0 || reason.empty())
    return;
  HANDLE handle = nullptr;
  if (!OpenPrinterW(const_cast<LPWSTR>(printer), &handle, nullptr))
    return;
  std::u16string text = reason;
  JOB_INFO_1W info{};
  info.JobId = job_id;
  info.pStatus = text.data();
  (void)SetJobW(handle, job_id, 1, reinterpret_cast<LPBYTE>(&info), 0);
  ClosePrinter(handle);
}

}  // namespace engine
