/*
 * Moves, copies and deletes files through the shell's file operation and keeps track of folders
 * that cannot be reached. MoveOrCopyFile and RemoveInputFile take the same path: they give up when
 * the processor is stopping or the file is gone, clear the attributes, run the retries, and then
 * either report the error or call the released hook.
 */
#include "hotfolder/processor/intake/InputMover.h"

#include <sys/stat.h>

#include <cerrno>

#include "hotfolder/processor/intake/InputScanner.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/shell/FileOperation.h"
#include "platform/shell/Files.h"
#include "platform/shell/NoFollow.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace sg {

// The terminating hook is called unchecked, so it must not be empty; sleep and released may be.
TInputMover::TInputMover(TProcessorLog& log, Hooks hooks) : log_(log), hooks_(std::move(hooks)) {
  folder_errors_.SetSorted(true);
  folder_errors_.SetDuplicates(vcl::TDuplicates::dupIgnore);
}

bool TInputMover::FileExists(const String& path) {
  struct stat st {};
  return win::StatNoFollow(NativePath(path), &st) && !S_ISDIR(st.st_mode);
}

bool TInputMover::CheckFolderAccess(const String& folder) {
  if (vcl::Trim(folder).empty())
    return true;
  // Other accounts may write the folders above: a link there is never followed, and a
  // missing folder is made inside the one held above it.
  errno = 0;
  const bool ok = win::MakeFolderNoFollow(NativePath(folder), 0777).Valid();
  // Both are saved before the list and log calls below can change them.
  const int error = errno;
  const win::RefusedLink refused = win::LastRefusedLink();
  int index = folder_errors_.IndexOf(folder);
  if (ok) {
    // Dropping the entry lets the next failure be logged again: fail, fail, success, fail gives
    // two lines.
    if (index >= 0)
      folder_errors_.Delete(index);
    return true;
  }
  if (index < 0) {
    folder_errors_.Add(folder);
    if (error == ELOOP && !refused.path.empty()) {
      log_.LogError(u"Can't access \"" + LogSafe(folder) + u"\" : the link \"" +
                    LogSafe(win::Utf8ToUtf16(refused.path)) + u"\" is owned by uid " +
                    vcl::IntToStr(static_cast<int64_t>(refused.owner)) +
                    u", neither root nor this service's account: not followed");
    } else {
      log_.LogError(u"Can't access \"" + LogSafe(folder) + u"\" : " +
                    ErrorCodeText(win::Win32FromErrno(error ? error : ENOENT)));
    }
  }
  return false;
}

bool TInputMover::TryFileOperation(unsigned func,
                                   const String& path,
                                   const String& folder,
                                   int* code) {
  // The shell takes a list of names ended by two nulls: one is added here, c_str() brings the
  // other.
  String from = path + u'\0';
  String to = folder + u'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = func;
  op.pFrom = from.c_str();
  op.pTo = func == FO_DELETE ? nullptr : to.c_str();
  op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT |
              (func == FO_DELETE ? 0 : FOF_RENAMEONCOLLISION);
  // The first attempt runs without asking whether to stop. With 11 attempts 500 ms apart there are
  // ten waits, about five seconds; without a sleep hook the attempts follow at once. The code left
  // is the last attempt's.
  for (int attempt = 0; attempt < retry_attempts_; ++attempt) {
    if (attempt > 0) {
      if (hooks_.terminating())
        break;
      if (hooks_.sleep)
        hooks_.sleep(retry_delay_ms_);
    }
    *code = SHFileOperationW(&op);
    if (*code == 0)
      return true;
  }
  return false;
}

bool TInputMover::MoveOrCopyFile(const String& folder, const String& path, bool move, bool quiet) {
  if (hooks_.terminating() || vcl::Trim(folder).empty() || !FileExists(path))
    return false;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  int code = 0;
  if (!TryFileOperation(move ? FO_MOVE : FO_COPY, path, folder, &code)) {
    if (!quiet) {
      log_.LogError(u"Error moving \"" + LogSafe(path) + u"\" to \"" + LogSafe(folder) + u"\" " +
                    ErrorCodeText(static_cast<uint32_t>(code)));
    }
    // This may make the missing folder, which helps a later call only, since the move is not tried
    // again here. It can log a folder error even when quiet.
    CheckFolderAccess(folder);
    return false;
  }
  if (hooks_.released)
    hooks_.released(path);
  return true;
}

void TInputMover::RemoveInputFile(const String& path) {
  if (hooks_.terminating() || !FileExists(path))
    return;
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  int code = 0;
  if (!TryFileOperation(FO_DELETE, path, String(), &code)) {
    log_.LogError(u"Error deleting:  - " + LogSafe(path) + u" - " +
                  ErrorCodeText(static_cast<uint32_t>(code)));
    return;
  }
  if (hooks_.released)
    hooks_.released(path);
}

bool TInputMover::IsFileFree(const String& path) {
  // A missing file, a link or a device gives false as well. The answer holds only for the moment
  // of the look.
  return TInputScanner::NoWriter(NativePath(path));
}

}  // namespace sg
