// The processor's four logs: the main log and error log of the general settings and the rule
// log and rule error log of the rule being processed. UTF-16LE files with a byte-order mark,
// timed entries, rotation to ".bak" at the configured size, the start-up information block,
// buffered lines, the debug buffer, debug categories and e-mail alerts for error lines.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;
class TMsg2Send;

// The debug categories of SG_DebugLog, by flag index.
inline constexpr uint32_t kDebugCategoryMasks[12] = {
    15, 224, 16, 3072, 256, 512, 4096, 0xE000, 0xF0000, 0xF00000, 0xF000000, 0xF0000000};

// A path or name for a log line: control characters become "\xNN", so that a file name cannot
// forge a line of its own.
String LogSafe(std::u16string_view text);

// Appends one entry (trimmed, CR LF) to a UTF-16LE log, creating it with a byte-order mark,
// after rolling it over to ".bak" when it is larger than max_kb kB. An empty name or text
// writes nothing. Raises vcl::Exception when the file cannot be written.
void AppendLogLine(std::u16string_view file,
                   std::u16string_view text,
                   std::u16string_view time,
                   int32_t max_kb);

class TProcessorLog {
 public:
  struct General {
    String log_file, err_log_file;
    int32_t max_log_kb = 512;
    String date_time = u"yyyy.mm.dd hh:nn:ss.zzz";
    uint32_t debug_mask = 0;
    bool email_alerts = false;
    int32_t period = 0, max_print_time = 0, service_start_type = 0;
  };

  void SetGeneral(const General& general);
  General GeneralSettings() const;
  void SetRuleFiles(std::u16string_view log_file, std::u16string_view err_log_file);
  // The e-mail object used for alerts; null switches them off.
  void SetMail(TMsg2Send* mail);

  bool DebugOn(int flag) const;
  int TotalErrors() const { return total_errors_.load(); }
  String Now() const;

  void AddStartupLine(std::u16string_view line);
  void AddDebugBuffer(std::u16string_view line);

  void LogError(std::u16string_view text);
  void LogWarning(std::u16string_view text);
  void LogDebug(int flag, std::u16string_view text);
  void LogEvent(std::u16string_view text);
  // An event found earlier, stamped with the time `at` it was found.
  void LogEvent(std::u16string_view text, vcl::TDateTime at);
  void BufferLogLine(std::u16string_view text);
  void FlushBufferedLines();
  void FlushStartupInfo();
  // The debug buffer as one entry of the error log without time prefix, then emptied.
  void FlushDebugBuffer();
  // A copy of the debug buffer's lines.
  std::vector<String> DebugBufferLines();

 private:
  void Append(const String& file, std::u16string_view text, bool timed);
  void FlushStartupInfoLocked();

  mutable std::mutex settings_mutex_;
  General general_;
  String rule_log_, rule_err_log_;
  TMsg2Send* mail_ = nullptr;
  std::atomic<int> total_errors_{0};

  vcl::TMultiReadExclusiveWriteSynchronizer err_lock_, event_lock_, buffer_lock_;
  std::mutex startup_mutex_;
  std::vector<String> startup_;
  bool startup_flushed_ = false;
  std::vector<String> buffered_;
  std::mutex debug_mutex_;
  std::vector<String> debug_buffer_;
};

}  // namespace sg
