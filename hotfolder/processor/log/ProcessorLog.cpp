/*
 * Writes the processor's event, error, warning and debug lines to UTF-16 text files, with a
 * general and a per-rule file for events and errors. The Log methods copy the settings they need
 * under settings_mutex_, take err_lock_ or event_lock_ to keep related lines together, and end in
 * AppendLogLine, which holds one process-wide lock while it rotates and appends. Startup lines are
 * collected first and written once, ahead of the first error, warning or debug line. Other lines
 * can be buffered in memory and flushed later as a single entry.
 */
#include "hotfolder/processor/log/ProcessorLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hotfolder/shared/CommonProcs.h"
#include "hotfolder/shared/Msg2Send.h"
#include "platform/win/CodePage.h"
#include "platform/win/Descriptor.h"
#include "platform/win/WideText.h"

namespace sg {

namespace {

// Serialises every access to every log file of the process.
std::mutex& FileLock() {
  // A function-local static is built on first use, so logging from another file's static
  // initialiser finds it ready.
  static std::mutex lock;
  return lock;
}

// Swaps the extension for .bak: /a/run.log gives /a/run.bak. A dot in a folder name or at the
// start of the file name is no extension, so /a.d/run gives /a.d/run.bak and /a/.log gives
// /a/.log.bak. For a bare name, slash is npos and slash + 1 wraps to 0, which catches a leading
// dot there as well.
std::string BakPath(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    return path + ".bak";
  }
  return path.substr(0, dot) + ".bak";
}

// On failure it closes fd itself and throws, so the caller closes only after a normal return.
// errno is saved first because close may change it.
void WriteAll(int fd, const std::string& bytes, const std::string& path) {
  if (!win::WriteAll(fd, bytes)) {
    int e = errno;
    close(fd);
    throw vcl::Exception(win::Utf8ToUtf16("cannot write " + path + ": " + std::strerror(e)));
  }
}

constexpr char16_t kMarker[] = u"\u258C\u258C\u258C\u258C\u258C ";

}  // namespace

// AppendLogLine writes its text as it stands, so a line break inside a file or document name would
// start a new log line; callers pass such names through here.
String LogSafe(std::u16string_view text) {
  return win::EscapeControls(text);
}

// A blank file name or text is quietly ignored, which lets callers pass a rule file that is not
// set. Throws when the file cannot be opened or written.
void AppendLogLine(std::u16string_view file,
                   std::u16string_view text,
                   std::u16string_view time,
                   int32_t max_kb) {
  String name = vcl::Trim(file);
  String entry = vcl::Trim(text);
  if (name.empty() || entry.empty())
    return;
  std::lock_guard lock(FileLock());
  if (!time.empty())
    entry = String(time) + u" - " + entry;
  std::string path = NativePath(name);
  struct stat st {};
  // The size is checked before the append, so a file can pass the limit by its last entry. With
  // max_kb 100, a file over 102400 bytes becomes the .bak, replacing the one before, and a new
  // file is started.
  if (stat(path.c_str(), &st) == 0 && st.st_size > static_cast<off_t>(max_kb) * 1024) {
    std::string bak = BakPath(path);
    unlink(bak.c_str());
    rename(path.c_str(), bak.c_str());
  }
  int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    throw vcl::Exception(win::Utf8ToUtf16("cannot open " + path + ": " + std::strerror(errno)));
  }
  std::string bytes;
  // Looks at the opened file rather than the earlier stat, since the rotation may have just made
  // it new. Only an empty file gets the byte order mark, FF FE for little-endian UTF-16.
  if (fstat(fd, &st) == 0 && st.st_size == 0)
    bytes = "\xFF\xFE";
  bytes += win::EncodeUtf16(entry + u"\r\n", false);
  WriteAll(fd, bytes, path);
  close(fd);
}

void TProcessorLog::SetGeneral(const General& general) {
  std::lock_guard lock(settings_mutex_);
  general_ = general;
}

TProcessorLog::General TProcessorLog::GeneralSettings() const {
  std::lock_guard lock(settings_mutex_);
  return general_;
}

void TProcessorLog::SetRuleFiles(std::u16string_view log_file, std::u16string_view err_log_file) {
  std::lock_guard lock(settings_mutex_);
  rule_log_ = String(log_file);
  rule_err_log_ = String(err_log_file);
}

// Only the pointer is kept: the object must outlive any LogError that may still be sending with
// it.
void TProcessorLog::SetMail(TMsg2Send* mail) {
  std::lock_guard lock(settings_mutex_);
  mail_ = mail;
}

// A flag outside 0 to 11 counts as off and never reaches the mask table.
bool TProcessorLog::DebugOn(int flag) const {
  if (flag < 0 || flag >= 12)
    return false;
  std::lock_guard lock(settings_mutex_);
  return (general_.debug_mask & kDebugCategoryMasks[flag]) != 0;
}

String TProcessorLog::Now() const {
  std::lock_guard lock(settings_mutex_);
  return vcl::FormatDateTime(general_.date_time, vcl::Now());
}

void TProcessorLog::AddStartupLine(std::u16string_view line) {
  std::lock_guard lock(startup_mutex_);
  startup_.emplace_back(line);
}

void TProcessorLog::AddDebugBuffer(std::u16string_view line) {
  std::lock_guard lock(debug_mutex_);
  debug_buffer_.emplace_back(line);
}

void TProcessorLog::Append(const String& file, std::u16string_view text, bool timed) {
  int32_t max_kb;
  {
    // The lock is released before Now() is called, which takes the same mutex.
    std::lock_guard lock(settings_mutex_);
    max_kb = general_.max_log_kb;
  }
  AppendLogLine(file, text, timed ? Now() : String(), max_kb);
}

// The caller holds err_lock_, so the startup block and the line that triggered it stay together.
// The flag makes later calls return at once; startup lines must be added before the first flush to
// be written.
void TProcessorLog::FlushStartupInfoLocked() {
  std::vector<String> lines;
  {
    std::lock_guard lock(startup_mutex_);
    if (startup_flushed_)
      return;
    startup_flushed_ = true;
    lines.swap(startup_);
  }
  General g = GeneralSettings();
  lines.push_back(u"General Settings: Period=" + vcl::IntToStr(g.period));
  lines.push_back(u"General Settings: MaxPrintTime=" + vcl::IntToStr(g.max_print_time));
  lines.push_back(String(u"General Settings: ServiceStartType=") +
                  (g.service_start_type == 1 ? u"Auto" : u"Manual"));
  String entry;
  for (const auto& line : lines) {
    if (vcl::Trim(line).empty())
      continue;
    if (!entry.empty())
      entry += u"\r\n";
    // Lines that mention WARNING keep their own label; the others are marked INFO.
    if (line.find(u"WARNING") == String::npos)
      entry += u"INFO: ";
    entry += line;
  }
  Append(g.err_log_file, entry, false);
}

void TProcessorLog::FlushStartupInfo() {
  vcl::WriteLock lock(err_lock_);
  FlushStartupInfoLocked();
}

void TProcessorLog::LogError(std::u16string_view raw) {
  String text = vcl::Trim(raw);
  if (text.empty())
    return;
  // Counted before anything is written, so the total does not depend on the log files.
  ++total_errors_;
  General g = GeneralSettings();
  String rule_err;
  TMsg2Send* mail;
  {
    std::lock_guard lock(settings_mutex_);
    rule_err = rule_err_log_;
    mail = mail_;
  }
  if (g.debug_mask != 0)
    text = kMarker + text;
  // Taken once, so both log files and the mail show the same time for this error.
  String time = Now();
  {
    vcl::WriteLock lock(err_lock_);
    FlushStartupInfoLocked();
    AppendLogLine(g.err_log_file, text, time, g.max_log_kb);
    AppendLogLine(rule_err, text, time, g.max_log_kb);
  }
  if (g.email_alerts && mail) {
    // The send runs outside the logging locks; the object sends a copy taken under its own.
    String result;
    mail->SendWithBody(time + u" - " + text, &result);
    // err_lock_ was released for the send and is taken again only to log its result, which goes to
    // the general error log alone.
    vcl::WriteLock lock(err_lock_);
    Append(g.err_log_file, result, true);
  }
}

void TProcessorLog::LogWarning(std::u16string_view text) {
  if (vcl::Trim(text).empty())
    return;
  vcl::WriteLock lock(err_lock_);
  FlushStartupInfoLocked();
  Append(GeneralSettings().err_log_file, u"WARNING: " + String(text), true);
}

void TProcessorLog::LogDebug(int flag, std::u16string_view text) {
  // Checked before err_lock_ is taken, so a category that is off does not wait for other writers.
  if (!DebugOn(flag) || vcl::Trim(text).empty())
    return;
  vcl::WriteLock lock(err_lock_);
  FlushStartupInfoLocked();
  Append(GeneralSettings().err_log_file, u"DEBUG: " + String(text), true);
}

void TProcessorLog::LogEvent(std::u16string_view text) {
  LogEvent(text, vcl::Now());
}

// `at` is when the event happened, which may be earlier than the write. Events have their own lock
// and do not flush the startup lines, as those belong to the error log.
void TProcessorLog::LogEvent(std::u16string_view text, vcl::TDateTime at) {
  String log, rule_log, time;
  {
    std::lock_guard lock(settings_mutex_);
    log = general_.log_file;
    rule_log = rule_log_;
    time = vcl::FormatDateTime(general_.date_time, at);
  }
  vcl::WriteLock lock(event_lock_);
  int32_t max_kb = GeneralSettings().max_log_kb;
  AppendLogLine(log, text, time, max_kb);
  AppendLogLine(rule_log, text, time, max_kb);
}

void TProcessorLog::BufferLogLine(std::u16string_view text) {
  if (vcl::Trim(text).empty())
    return;
  vcl::WriteLock lock(buffer_lock_);
  // The time is added now, when the line is buffered; FlushBufferedLines therefore appends the
  // entry without one.
  buffered_.push_back(Now() + u" - " + vcl::Trim(text));
}

void TProcessorLog::FlushBufferedLines() {
  vcl::WriteLock lock(err_lock_);
  FlushStartupInfoLocked();
  // err_lock_ comes first, then buffer_lock_; code that needs both must keep this order to avoid a
  // deadlock.
  vcl::WriteLock buffer(buffer_lock_);
  if (buffered_.empty())
    return;
  String entry;
  for (const auto& line : buffered_) {
    if (!entry.empty())
      entry += u"\r\n";
    entry += line;
  }
  buffered_.clear();
  Append(GeneralSettings().err_log_file, entry, false);
}

std::vector<String> TProcessorLog::DebugBufferLines() {
  std::lock_guard lock(debug_mutex_);
  return debug_buffer_;
}

void TProcessorLog::FlushDebugBuffer() {
  std::vector<String> lines;
  {
    std::lock_guard lock(debug_mutex_);
    // Swapping the lines out frees debug_mutex_ before the file is written, so AddDebugBuffer does
    // not wait for the disk. With no lines the entry is empty and AppendLogLine drops it.
    lines.swap(debug_buffer_);
  }
  String entry;
  for (const auto& line : lines) {
    if (!entry.empty())
      entry += u"\r\n";
    entry += line;
  }
  vcl::WriteLock lock(err_lock_);
  Append(GeneralSettings().err_log_file, entry, false);
}

}  // namespace sg
