// A document converter kept running between documents: one headless LibreOffice, driven over
// its UNO bridge by a small helper program (office-converter.py, beside this library), which
// takes requests over a Unix socket in a private folder. Starting LibreOffice costs seconds;
// a warm one converts a page in a fraction of that.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace office {

enum class ConvertResult {
  kDone,         // the PDF is written
  kFailed,       // the converter answered that the document does not convert (the reason)
  kUnavailable,  // the converter did not start or was lost: convert another way
  kTimedOut,     // no answer before the deadline: the converter was ended
  kStopped,      // a stop was asked for (or Kill called): the converter was ended
};

class TWarmConverter {
 public:
  using Clock = std::chrono::steady_clock;

  // `folder`: a private folder (made 0700 when missing) for the socket and LibreOffice's
  // profile.
  explicit TWarmConverter(std::string folder);
  ~TWarmConverter();
  TWarmConverter(const TWarmConverter&) = delete;
  TWarmConverter& operator=(const TWarmConverter&) = delete;

  // Whether a warm converter can be used here: the helper program and its Python exist and
  // the document converter is LibreOffice's own (TSL_SOFFICE unset), or TSL_OFFICE_HELPER
  // names a helper of another converter.
  static bool Usable();
  // TSL_OFFICE_HELPER when set, else office-converter.py beside this library.
  static std::string HelperProgram();
  // TSL_OFFICE_PYTHON when set, else /usr/bin/python3 (the interpreter python3-uno serves).
  static std::string PythonProgram();

  // Starts the helper unless it runs (or failed to start in the last minute); returns at once.
  void Start();
  // Converts `input` into the PDF file `pdf`, starting the helper first when none runs. Waits
  // until the answer, the deadline, or `stop` answering true. Every result but kDone gives
  // the reason.
  ConvertResult Convert(const std::string& input,
                        const std::string& pdf,
                        Clock::time_point deadline,
                        const std::function<bool()>& stop,
                        std::string* reason);
  // Ends the helper and LibreOffice from any thread; a conversion in progress ends as kStopped.
  void Kill();
  // Asks the helper to end LibreOffice and ends its group; the next Convert starts a new one.
  void Shutdown();

  // The helper's process group (its leader's pid), -1 when none runs.
  pid_t Group() const;
  const std::string& Folder() const { return folder_; }
  const std::string& Profile() const { return profile_; }

 private:
  enum class Reply { kLine, kEnded, kTimedOut, kStopped };
  bool StartLocked(std::string* reason);
  Reply ReadLine(Clock::time_point deadline, const std::function<bool()>& stop, std::string* line);
  void Reset();

  std::string folder_;
  std::string profile_;      // in the folder, under a name only this object knows
  mutable std::mutex lock_;  // guards group_ against Kill from another thread
  pid_t group_ = -1;
  int listener_ = -1;
  int connection_ = -1;
  bool ready_ = false;
  std::string buffer_;
  int conversions_ = 0;
  std::atomic<bool> killed_{false};
  Clock::time_point retry_after_{};
  std::string start_failure_;
};

}  // namespace office
