// The HTML session log: while the product setting "Log" is on, one UTF-16 file per process
// (per temporary folder) with a section per page, its steps and its stage times. Jobs on
// several threads write to it, so every method holds the log's one lock.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/win/Types.h"

namespace engine {

class RZSession;
struct JobResult;

class SessionLog {
 public:
  static SessionLog& Instance();
  ~SessionLog();

  // Writes the formatted text (cut at 1023 characters) while a file is open and logging on.
  void Printf(const char16_t* format, ...);
  void VPrintf(const char16_t* format, va_list args);
  void Open();
  void BeginSession(RZSession* session, const JobResult* start_result);
  void OnEnd(RZSession* session, const JobResult* result);
  void WriteEnd();
  void Close();

  // The file currently open (empty when none).
  std::u16string path() const;
  // Tests: closes the file and reads "Log" again at the next page.
  void ResetForTesting();

 private:
  SessionLog();
  void OpenLocked();
  void Write(const std::u16string& text);
  void WriteEndLocked();
  std::u16string LogFolder();

  mutable std::recursive_mutex mutex_;
  FILE* file_ = nullptr;
  std::u16string folder_;
  std::u16string path_;
  bool header_written_ = false;
  bool enabled_ = false;
};

// The "TempPath" setting, trimmed and with its macros expanded; the length + 1, 0 when unset.
DWORD GetTempFolderSetting(char16_t* out, DWORD size);

}  // namespace engine
