#include "hotfolder/processor/Processor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "hotfolder/processor/handover/OutputHandover.h"
#include "hotfolder/processor/handover/PassThroughCopy.h"
#include "hotfolder/processor/journal/RestartRecovery.h"
#include "hotfolder/shared/CommonProcs.h"
#include "hotfolder/shared/Msg2Send.h"
#include "hotfolder/shared/Settings.h"
#include "hotfolder/shared/SystemDescription.h"
#include "platform/com/Com.h"
#include "platform/shell/FileOperation.h"
#include "platform/shell/Files.h"
#include "platform/shell/NoFollow.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

namespace sg {

namespace {

String ElapsedText(vcl::TDateTime start) {
  return vcl::FormatDateTime(u"hh:nn:ss.zzz", vcl::Now() - start);
}

String ExtensionOf(const String& path) {
  size_t slash = path.find_last_of(u"\\/");
  size_t dot = path.rfind(u'.');
  if (dot == String::npos || (slash != String::npos && dot < slash))
    return String();
  return path.substr(dot + 1);
}

// "Processed" in the output folder, in the native form every file operation uses and with a
// "/" after it: a log line that quotes it ends in a plain quote, never in "\"".
String ProcessedFolderOf(String output) {
  if (!output.empty() && output.back() != u'/' && output.back() != u'\\')
    output += u'/';
  return win::WidePath(NativePath(output + u"Processed/"));
}

int64_t WallClockNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

TProcessor::TProcessor(std::unique_ptr<ProcessorLinks> links)
    : links_(std::move(links)),
      mover_(log_,
             {[this] { return Terminating(); },
              [this](uint32_t ms) { wakeup_.InterruptibleSleep(ms); },
              [this](const String& path) { links_->FreeBookMark(*this, path); }}) {}

TProcessor::~TProcessor() {
  if (started_)
    StopProcessor();
}

bool TProcessor::Terminating() {
  return terminate_check_ ? terminate_check_() : false;
}

void TProcessor::SetRetryForTesting(int attempts, uint32_t delay_ms) {
  mover_.SetRetry(attempts, delay_ms);
}

String TProcessor::CurrentRuleName() {
  std::lock_guard lock(names_mutex_);
  return current_rule_;
}

StatusSnapshot TProcessor::Snapshot() {
  StatusSnapshot s;
  s.computer = computer_name_;
  s.cycle_counter = cycle_counter_;
  s.jobs_processed = jobs_processed_;
  s.docs_in_queue = docs_in_queue_;
  s.total_errors = log_.TotalErrors();
  s.waiting_for_queue = waiting_for_queue_;
  std::lock_guard lock(names_mutex_);
  s.rule = current_rule_;
  s.file = current_file_;
  return s;
}

String TProcessor::CurrentFileName() {
  std::lock_guard lock(names_mutex_);
  return current_file_;
}

void TProcessor::AppendFailure(std::u16string_view reason) {
  failure_text_ += reason;
}

void TProcessor::AddSucceeded(std::unique_ptr<TProcessingDoc> doc) {
  // The output exists: from now on a restart finishes the input instead of printing it again.
  journal_.OutputDone(win::Utf16ToBytes(doc->doc.path));
  std::lock_guard lock(lists_mutex_);
  String path = doc->doc.path;
  succeeded_.AddObject(path, doc.release());
}

void TProcessor::JobKnown(const String& path, int64_t job_id) {
  journal_.JobKnown(win::Utf16ToBytes(path), job_id);
}

void TProcessor::AddFailed(std::unique_ptr<TProcessingDoc> doc) {
  std::lock_guard lock(lists_mutex_);
  String path = doc->doc.path;
  failed_.AddObject(path, doc.release());
}

// ---- start and stop ----------------------------------------------------------------------

void TProcessor::InitializeCom() {
  // The engine link's calls run on the main thread in the multithreaded apartment. A refusal
  // other than "already joined" is retried for about five seconds.
  for (int attempt = 0; attempt < 52; ++attempt) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    cycle_counter_ += 1;
    if (hr == S_OK || hr == S_FALSE || hr == RPC_E_CHANGED_MODE) {
      com_initialized_ = hr != RPC_E_CHANGED_MODE;
      return;
    }
    if (log_.DebugOn(0)) {
      log_.AddDebugBuffer(log_.Now() + u" CoInitializeEx(" + vcl::IntToStr(cycle_counter_) +
                          u") == " + vcl::IntToStr(static_cast<int32_t>(hr)));
    }
    wakeup_.InterruptibleSleep(100);
  }
}

bool TProcessor::StartProcessor(std::function<bool()> terminate_check) {
  started_ = true;
  stopping_ = false;
  general_.date_time = kDefaultDateTimeString;
  printer_name_ = u"Tessaline";
  terminate_check_ = std::move(terminate_check);
  watch_ = std::make_unique<TSG_Watch4TimeOutThread>(
      wakeup_.Event(3), [this] { return Terminating(); },
      [this] {
        terminated_by_watch_ = true;
        links_->TerminatePrintApps(*this);
      });
  computer_name_ = GetComputerNameText();
  user_name_ = GetUserNameText();
  jobs_processed_ = 0;
  total_time_ = 0;
  cycle_counter_ = -1;
  cycle_in_progress_ = false;

  EnsureProfileFolders();
  start_notes_.clear();
  {
    std::string error;
    int stale = 0;
    if (!scanner_.CreateWorkFolder(&error, &stale))
      start_notes_.emplace_back(true, win::Utf8ToUtf16(error));
    if (stale > 0) {
      start_notes_.emplace_back(false,
                                u"Recovered after a restart: removed " + vcl::IntToStr(stale) +
                                    u" work folder(s) left by a processor that did not shut down");
    }
    if (!journal_.Open(journal_file_.empty() ? TDocJournal::DefaultFile() : journal_file_,
                       &unfinished_, &error)) {
      start_notes_.emplace_back(true, win::Utf8ToUtf16(error));
    }
    // Every engine of the account adds to the record once it is there, whoever started it.
    const TOutputRecord record = OutputRecord();
    if (!record.Create()) {
      const String reason = win::Utf8ToUtf16(std::strerror(errno));
      start_notes_.emplace_back(true, u"The record of the engine's outputs cannot be made: " +
                                          reason + u" - " +
                                          LogSafe(win::BytesToUtf16(record.File())));
    }
    PruneOutputRecord();
  }
  {
    vcl::TRegistry reg;
    reg.SetLazyWrite(false);
    reg.SetRootKey(HKEY_CURRENT_USER);
    if (reg.OpenKeyReadOnly(
            u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders")) {
      String desktop, personal;
      try {
        desktop = reg.ReadString(u"Desktop");
        personal = reg.ReadString(u"Personal");
      } catch (const vcl::Exception&) {
      }
      reg.CloseKey();
      EnsureFolderAndShapes(desktop, personal);
    }
  }
  log_.AddStartupLine(SystemDescription());
  String host_line;
  CheckPrintHostVersion(&host_line);
  log_.AddStartupLine(host_line);

  String message;
  bool ok = LoadGeneralSettings(&message);
  if (!ok)
    log_.AddStartupLine(u"WARNING: " + message);
  {
    vcl::TRegistry reg;
    reg.SetLazyWrite(false);
    reg.SetRootKey(HKEY_USERS);
    try {
      CopySettingsToCurrentUser(reg);
    } catch (const vcl::Exception& e) {
      log_.AddStartupLine(u"WARNING: " + e.Message());
    }
  }

  {
    vcl::TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    String cpu;
    if (reg.OpenKeyReadOnly(u"\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0")) {
      try {
        cpu = vcl::Trim(reg.ReadString(u"ProcessorNameString"));
      } catch (const vcl::Exception&) {
      }
      reg.CloseKey();
    } else {
      cpu = ProcessorIdentifierText();
    }
    log_.AddStartupLine(cpu);
  }
  log_.AddStartupLine(ProcessorCountText());
  log_.AddStartupLine(MemorySizeText());

  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  String self_path = win::Utf8ToUtf16(self.string());
  int major = 0;
  String module = GetModuleVersionText(self_path, &major);
  pending_start_message_ = u"Sluicegate started. Module - " + module;
  log_.AddStartupLine(module + u" (started at " + log_.Now() + u")");

  InitializeCom();
  mail_ = std::make_unique<TMsg2Send>();
  log_.SetMail(mail_.get());
  apps_.Detect([this] { return links_->WordVersion(*this); });
  links_->Started(*this);
  return ok;
}

void TProcessor::StopProcessor() {
  if (!started_)
    return;
  started_ = false;
  terminate_check_ = [] { return true; };
  try {
    log_.FlushDebugBuffer();
    if (cycle_in_progress_) {
      wakeup_.SetAll();
      wakeup_.InterruptibleSleep(100);
    }
    if (!pending_start_message_.empty()) {
      log_.LogEvent(pending_start_message_);
      log_.LogDebug(0, pending_start_message_);
      pending_start_message_.clear();
    }
    stopping_ = true;
    wakeup_.Event(0)->SetEvent();
    links_->FreeEngine(*this);
    log_.SetMail(nullptr);
    mail_.reset();
    int major = 0;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    String stop = u"Sluicegate is stopping.  Module - " +
                  GetModuleVersionText(win::Utf8ToUtf16(self.string()), &major);
    if (jobs_processed_ > 0 && general_.debug_mask != 0) {
      stop += u" (Total " + vcl::IntToStr(jobs_processed_) + u" files, avg " +
              vcl::FormatDateTime(u"hh:nn:ss.zzz", total_time_ / jobs_processed_) + u" /file)";
    }
    log_.LogEvent(stop);
    log_.LogDebug(0, stop);
    String dropped;
    CheckPrintHostVersion(&dropped);
    log_.FlushBufferedLines();
  } catch (const vcl::Exception&) {
    // A log that cannot be written does not stop the shut-down.
  }
  if (watch_) {
    wakeup_.SetAll();
    watch_->Shutdown();
    watch_.reset();
  }
  wakeup_.ResetAll();
  if (com_initialized_) {
    CoUninitialize();
    com_initialized_ = false;
  }
  links_->Stopped(*this);
  scanner_.RemoveWorkFolder();
  journal_.Close();
}

// ---- settings ----------------------------------------------------------------------------

bool TProcessor::LoadGeneralSettings(String* message) {
  vcl::TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_USERS);
  if (!reg.OpenKeyReadOnly(kProductKey)) {
    *message = u"Error accessing General Settings!";
    if (reg.KeyExists(kProductKey))
      *message += u"\n\tPlease check your access rights.";
    return false;
  }
  TProcessorLog::General g = log_.GeneralSettings();
  try {
    if (reg.GetDataType(u"TSLName") == vcl::TRegDataType::rdString &&
        reg.GetDataSize(u"TSLName") > 0) {
      printer_name_ = reg.ReadString(u"TSLName");
    }
    g.period = reg.ReadInteger(u"Period");
    period_ms_ = static_cast<uint32_t>(std::max(g.period, 0)) * 1000u;
    nonconverted_folder_ = reg.ReadString(u"NonConvertedFolder");
    g.log_file = reg.ReadString(u"LogFileName");
    g.err_log_file = reg.ReadString(u"ErrLogFileName");
    g.max_log_kb = reg.ReadInteger(u"MaxLogFileSize");
    show_progress_ = reg.ReadInteger(u"ShowProgressWnd") != 0;
    show_errors_ = reg.ReadInteger(u"ShowErrorMessages") != 0;
    max_print_time_ = reg.ReadInteger(u"MaxPrintTime");
    g.max_print_time = max_print_time_;
    g.date_time = reg.ReadString(u"DateTimeString");
    if (g.date_time.empty())
      g.date_time = kDefaultDateTimeString;
    first_start_ = reg.ReadInteger(u"FirstStart") != 0;
  } catch (const vcl::Exception&) {
    *message = u"Error reading General Settings!";
    log_.SetGeneral(g);
    return false;
  }
  auto optional_number = [&](const char16_t* name) {
    try {
      return reg.ReadInteger(name);
    } catch (const vcl::Exception&) {
      return 0;
    }
  };
  g.service_start_type = optional_number(u"ServiceStartType");
  g.email_alerts = optional_number(u"EMailAlerts") != 0;
  if (mail_)
    mail_->LoadFromRegistry(reg);
  g.debug_mask = static_cast<uint32_t>(optional_number(u"SG_DebugLog"));
  general_ = g;
  log_.SetGeneral(g);
  return true;
}

bool TProcessor::LoadRule(const String& key) {
  vcl::TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_USERS);
  if (!reg.OpenKeyReadOnly(key)) {
    log_.LogError(u"Error accessing Registry data from \"" + LogSafe(key) + u"\".");
    return false;
  }
  Rule r;
  try {
    r.name = reg.ReadString(u"RuleName");
    r.input = reg.ReadString(u"InputFolder");
    r.output = reg.ReadString(u"OutputFolder");
    r.delete_input = reg.ReadInteger(u"DeleteInputFile") != 0;
    // Rules saved before the limit existed take its default.
    const int64_t max_mb = reg.ValueExists(u"MaxInputFileSize")
                               ? reg.ReadInteger(u"MaxInputFileSize")
                               : TLocalSettings::kDefaultMaxInputFileSize;
    r.max_input_bytes = std::max<int64_t>(max_mb, 0) << 20;
    r.processed = r.delete_input ? String() : ProcessedFolderOf(r.output);
    r.nonconverted = reg.ReadString(u"LocalNonConvertedFolder");
    r.log = reg.ReadString(u"LocalLogFileName");
    r.err_log = reg.ReadString(u"LocalErrLogFileName");
    r.ex_strings = reg.ReadString(u"ExStrings1");
    pass_through_.SetDelimitedText(r.ex_strings);
    r.page_format = reg.ReadString(u"PageFormat");
    r.page_width = reg.ReadInteger(u"PageWidth");
    r.page_height = reg.ReadInteger(u"PageHeight");
    r.orientation = reg.ReadInteger(u"PageOrientation");
    r.quality_x = reg.ReadInteger(u"PrintQualityX");
    r.quality_y = reg.ReadInteger(u"PrintQualityY");
    r.crop = reg.ReadInteger(u"CropImageMargins");
    r.format = reg.ReadInteger(u"ImageFileFormat");
    r.depth = reg.ReadInteger(u"ImageFileColorDepth");
    r.dither = reg.ReadInteger(u"DitherImage");
    r.compression = reg.ReadInteger(u"CompressionMethod");
    r.jpeg_quality = reg.ReadInteger(u"JPEGQuality");
    r.level = reg.ReadInteger(u"CompressionLevel");
    r.post = reg.ReadInteger(u"PostPrintAction");
    r.app_path = reg.ReadString(u"PreDefinedAppPath");
    r.app_parameters = reg.ReadString(u"PreDefinedAppParameters");
    r.first_start = reg.ReadInteger(u"FirstStart") != 0;
  } catch (const vcl::Exception&) {
    rule_ = r;
    log_.SetRuleFiles(r.log, r.err_log);
    log_.LogError(u"Error reading values from \"" + LogSafe(r.name) + u"\"");
    return false;
  }
  rule_ = r;
  log_.SetRuleFiles(r.log, r.err_log);
  return !r.first_start;
}

// ---- the tick and the cycle --------------------------------------------------------------

TProcessor::TickResult TProcessor::MainTimerTick(
    const std::function<bool(const String&)>& confirm) {
  if (window_terminate_)
    return TickResult::kClose;
  if (cycle_in_progress_)
    return TickResult::kBusy;
  String message;
  if (!LoadGeneralSettings(&message))
    return TickResult::kExit160;
  if (first_start_) {
    if (confirm && confirm(kConfigureQuestion)) {
      std::error_code ec;
      auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
      std::string console = (self.parent_path() / "sgconsole").string();
      pid_t pid = fork();
      if (pid == 0) {
        execl(console.c_str(), console.c_str(), static_cast<char*>(nullptr));
        _exit(127);
      }
    }
    return TickResult::kTerminate;
  }
  try {
    ScanCycle();
  } catch (const vcl::Exception&) {
    cycle_in_progress_ = false;
  }
  ++cycle_counter_;
  return TickResult::kRan;
}

void TProcessor::ScanCycle() {
  cycle_in_progress_ = true;
  if (first_cycle_) {
    first_cycle_ = false;
    String error;
    if (!links_->CreateEventSink(*this, &error)) {
      log_.AddDebugBuffer(log_.Now() + u" Error creating TSL API events sink components: " + error);
    }
    links_->ConnectEngineApi(*this);
  }
  if (!pending_start_message_.empty()) {
    log_.LogEvent(pending_start_message_);
    log_.LogDebug(0, pending_start_message_);
    pending_start_message_.clear();
  }
  log_.FlushStartupInfo();
  log_.FlushDebugBuffer();
  for (const StartNote& note : start_notes_) {
    if (note.error)
      log_.LogError(note.text);
    else
      log_.LogEvent(note.text, note.at);
  }
  start_notes_.clear();
  // A killed processor's work folder stays locked until the last process sharing its lock is
  // gone, which can be after this one started and swept: the sweep is made again each cycle.
  if (const int stale = TInputScanner::RemoveStaleWorkFolders(TInputScanner::WorkBase());
      stale > 0) {
    log_.LogEvent(u"Recovered after a restart: removed " + vcl::IntToStr(stale) +
                  u" work folder(s) left by a processor that did not shut down");
  }
  if (!unfinished_.empty() && !Terminating())
    RecoverUnfinished();
  if (!Terminating()) {
    vcl::TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_USERS);
    if (!reg.OpenKeyReadOnly(kRulesKey)) {
      log_.LogError(u"Error accessing Rules Registry data!");
    } else {
      vcl::TStringList names;
      reg.GetKeyNames(&names);
      reg.CloseKey();
      for (int i = 0; i < names.Count(); ++i) {
        FinishProcessedDocuments();
        if (Terminating())
          break;
        ProcessRule(String(kRulesKey) + u"\\" + names[i]);
      }
    }
  }
  if (!Terminating())
    FinishProcessedDocuments();
  cycle_in_progress_ = false;
}

void TProcessor::ProcessRule(const String& key) {
  if (Terminating())
    return;
  log_.FlushBufferedLines();
  links_->ScheduleDelayedCheck(*this);
  struct Finally {
    TProcessor* p;
    ~Finally() {
      p->links_->CheckSpoolerQueue(*p);
      std::lock_guard lock(p->names_mutex_);
      p->current_rule_.clear();
    }
  } finally{this};
  if (!LoadRule(key))
    return;
  {
    std::lock_guard lock(names_mutex_);
    current_rule_ = rule_.name;
  }
  if (RuleFoldersMissing())
    return;

  // The folder is held once, reached without following a link: every entry is looked at
  // through that hold, not by a path a dropper can redirect.
  std::string input = NativePath(rule_.input);
  win::UniqueFd input_fd = win::OpenFolderNoFollow(input);
  DIR* dir = input_fd.Valid() ? fdopendir(input_fd.Get()) : nullptr;
  if (dir)
    input_fd.Release();
  if (!dir) {
    DWORD code = win::Win32FromErrno(errno);
    log_.LogError(u"Can't  access \"" + LogSafe(rule_.input) + u"\" : " + ErrorCodeText(code));
    mover_.CheckFolderAccess(rule_.input);
    return;
  }
  scanner_.SetSettleMs(settle_for_testing_ >= 0 ? settle_for_testing_ : period_ms_);
  scanner_.SetMaxInputSize(rule_.max_input_bytes);
  int processed = 0;
  bool rule_started = false;
  bool whole_folder = false;
  while (!Terminating() && processed < 10) {
    errno = 0;
    dirent* entry = readdir(dir);
    if (!entry) {
      whole_folder = true;
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    // A name is bytes: one that is not UTF-8 keeps them (BytesToUtf16), so that the path
    // reaches this very file again.
    String path = rule_.input + win::BytesToUtf16(name);
    if (known_failed_.count(path)) {
      if (mover_.IsFileFree(path))
        MoveToNonConverted(path);
      continue;
    }
    if (auto unfiled = unfiled_.find(path); unfiled != unfiled_.end()) {
      if (!StillTheInput(path) || mover_.MoveOrCopyFile(unfiled->second, path, true) ||
          !TInputMover::FileExists(path)) {
        taken_.erase(path);
        journal_.Finished(win::Utf16ToBytes(path));
        unfiled_.erase(unfiled);
      }
      continue;
    }
    if (IsKnownDocument(path))
      continue;
    TOpenInput opened;
    switch (scanner_.Vet(dirfd(dir), input, name, &opened)) {
      case TInputScanner::Verdict::kTake:
        break;
      case TInputScanner::Verdict::kNotRegular:
        // Links, FIFOs, sockets and devices are never opened for reading: a FIFO would block,
        // and a link could hand over a file its dropper cannot read.
        if (warned_.insert(path).second)
          log_.LogWarning(u"Skipped, not a regular file - \"" + LogSafe(path) + u"\"");
        continue;
      case TInputScanner::Verdict::kLinked:
        if (warned_.insert(path).second)
          log_.LogWarning(u"Skipped, a file with more than one name - \"" + LogSafe(path) + u"\"");
        continue;
      case TInputScanner::Verdict::kUnreadable:
        if (warned_.insert(path).second)
          log_.LogWarning(u"Skipped, its owner may not read it - \"" + LogSafe(path) + u"\"");
        continue;
      case TInputScanner::Verdict::kWait:
      case TInputScanner::Verdict::kSkip:
        continue;
    }
    if (!rule_started) {
      rule_started = true;
      if (log_.DebugOn(0)) {
        log_.LogDebug(0, u"============== " + LogSafe(rule_.name) + u" ==============");
      }
      if (!links_->SetupEngineProfile(*this) || Terminating())
        break;
    }
    bool trace = log_.DebugOn(0) || log_.DebugOn(9) || log_.DebugOn(8);
    if (trace) {
      log_.BufferLogLine(u"--------------v  START  v-------------------");
      log_.BufferLogLine(LogSafe(path));
    }
    vcl::TDateTime start = vcl::Now();
    ProcessDocument(path, opened);
    log_.FlushBufferedLines();
    if (engine_error_seen_.exchange(false) && RuleFoldersMissing())
      break;
    if (trace) {
      log_.LogDebug(log_.DebugOn(0) ? 0 : 8,
                    u"--------------^  FINISH  ^------------------- " + ElapsedText(start));
    }
    ++processed;
  }
  closedir(dir);
  if (whole_folder)
    scanner_.ForgetOthers(input);
}

bool TProcessor::IsKnownDocument(const String& path) {
  if (links_->IsKnownDocument(path))
    return true;
  const std::string native = NativePath(path);
  for (const TDocJournal::Entry& e : unfinished_)
    if (e.path == native)
      return true;
  std::lock_guard lock(lists_mutex_);
  return failed_.IndexOf(path) >= 0 || succeeded_.IndexOf(path) >= 0;
}

bool TProcessor::RuleFoldersMissing() {
  bool input = mover_.CheckFolderAccess(rule_.input);
  bool output = mover_.CheckFolderAccess(rule_.output);
  bool processed = mover_.CheckFolderAccess(rule_.processed);
  return !(input && output && processed);
}

bool TProcessor::ProcessDocument(const String& path, const TOpenInput& input) {
  // The back-ends get a private copy read from the descriptor that was vetted, never the
  // input's name, which its dropper may have pointed elsewhere since.
  std::string copy_path, error;
  bool changed = false;
  if (!scanner_.CopyToWork(input, &copy_path, &error, &changed)) {
    if (!changed && warned_.insert(path).second)
      log_.LogError(u"Can't copy \"" + LogSafe(path) + u"\" to the work folder: " +
                    win::Utf8ToUtf16(error));
    return false;
  }
  warned_.erase(path);
  struct RemoveCopy {
    TInputScanner& scanner;
    std::string path;
    ~RemoveCopy() { scanner.RemoveWorkCopy(path); }
  } remove_copy{scanner_, copy_path};
  const String copy = win::BytesToUtf16(copy_path);
  taken_[path] = input.identity;
  const std::string journal_path = win::Utf16ToBytes(path);
  const int64_t taken_ns = WallClockNs();
  {
    TDocJournal::Entry entry;
    entry.path = journal_path;
    entry.identity = input.identity;
    entry.delete_input = rule_.delete_input;
    entry.processed_folder = win::Utf16ToBytes(rule_.processed);
    entry.output_folder = NativePath(rule_.output);
    entry.taken_ns = taken_ns;
    journal_.Taken(entry);
  }
  {
    std::lock_guard lock(names_mutex_);
    current_file_ = win::FileNameOf(path);
  }
  failure_text_ = u"Not Converted: ";
  bool result = true;
  if (!IsKnownDocument(path)) {
    result = false;
    if (!Terminating()) {
      result = PrintUnderWatch(path, copy, input.access);
      // The printer has the document now and makes its output without us: a restart from here
      // on must not print it again.
      if (result)
        journal_.Printed(journal_path);
      if (result && !Terminating()) {
        links_->AddBookMark(
            *this, DocRegistration{path, rule_.output, vcl::Now(), rule_.delete_input,
                                   nonconverted_folder_, rule_.processed, input.identity, taken_ns,
                                   input.access});
      }
    }
    if (!Terminating()) {
      if (result) {
        links_->FreeBookMark(*this, path);
        FinishProcessedDocuments();
      } else {
        log_.LogError(failure_text_ + LogSafe(path));
        MoveToNonConverted(path);
        journal_.Finished(journal_path);
      }
    }
  }
  links_->TerminatePrintApps(*this);
  std::lock_guard lock(names_mutex_);
  current_file_.clear();
  return result;
}

bool TProcessor::PrintUnderWatch(const String& path,
                                 const String& copy,
                                 const TInputAccess& access) {
  terminated_by_watch_ = false;
  if (Terminating())
    return false;
  watch_->Arm(path, max_print_time_);
  bool result = DispatchDocument(path, copy, access);
  // The reasons name the input as its dropper knows it, not the private copy.
  for (size_t at = failure_text_.find(copy); at != String::npos;
       at = failure_text_.find(copy, at + path.size())) {
    failure_text_.replace(at, copy.size(), path);
  }
  String text = watch_->Finish();
  if (!text.empty()) {
    failure_text_ = text;
    return false;
  }
  return result;
}

bool TProcessor::DispatchDocument(const String& path,
                                  const String& copy,
                                  const TInputAccess& access) {
  String extension = ExtensionOf(path);
  if (Terminating())
    return false;
  try {
    if (!extension.empty() && pass_through_.IndexOf(extension) >= 0) {
      const int error = CopyPassThrough(NativePath(copy), NativePath(rule_.output),
                                        win::FileNameOf(NativePath(path)), access);
      const bool ok = error == 0;
      if (!ok) {
        log_.LogError(u"Error moving \"" + LogSafe(path) + u"\" to \"" + LogSafe(rule_.output) +
                      u"\" " + ErrorCodeText(win::Win32FromErrno(error)));
        mover_.CheckFolderAccess(rule_.output);
      } else {
        links_->AddPassTrough(
            *this, DocRegistration{path, rule_.output, vcl::Now(), rule_.delete_input,
                                   nonconverted_folder_, rule_.processed, TInputIdentity{}, 0,
                                   TInputAccess{}});
      }
      return ok;
    }
    DocumentKind kind = apps_.KindOf(extension);
    if (kind == kUnknownDocument) {
      failure_text_ += u"Unknown file type - ";
      return false;
    }
    return links_->PrintDocument(*this, kind, copy);
  } catch (const std::exception& e) {
    failure_text_ += u" " + win::Utf8ToUtf16(e.what()) + u" - ";
    return false;
  }
}

void TProcessor::FinishProcessedDocuments() {
  if (Terminating())
    return;
  for (;;) {
    std::unique_ptr<TProcessingDoc> doc;
    {
      std::lock_guard lock(lists_mutex_);
      if (succeeded_.Count() == 0)
        break;
      auto* item = static_cast<TProcessingDoc*>(succeeded_.Objects(0));
      doc = std::make_unique<TProcessingDoc>(*item);
    }
    // The outputs are readable by no more accounts than the input was.
    GiveOutputs(*doc);
    // A name that holds another file now is not ours to move.
    bool filed = true;
    if (StillTheInput(doc->doc.path)) {
      if (doc->doc.delete_input) {
        mover_.RemoveInputFile(doc->doc.path);
      } else if (!mover_.MoveOrCopyFile(doc->doc.processed_folder, doc->doc.path, true) &&
                 TInputMover::FileExists(doc->doc.path)) {
        // Left in place, the input would be converted again by the next scan: only the move
        // is retried, and the journal keeps it for a restart to file.
        unfiled_[doc->doc.path] = doc->doc.processed_folder;
        filed = false;
      }
    }
    if (filed) {
      taken_.erase(doc->doc.path);
      journal_.Finished(win::Utf16ToBytes(doc->doc.path));
    }
    ++jobs_processed_;
    total_time_ += vcl::Now() - doc->doc.start_time;
    log_.LogEvent(LogSafe(doc->doc.path));
    std::lock_guard lock(lists_mutex_);
    int index = succeeded_.IndexOf(doc->doc.path);
    if (index >= 0)
      succeeded_.Delete(index);
  }
  for (;;) {
    std::unique_ptr<TProcessingDoc> doc;
    {
      std::lock_guard lock(lists_mutex_);
      if (failed_.Count() == 0)
        break;
      auto* item = static_cast<TProcessingDoc*>(failed_.Objects(0));
      doc = std::make_unique<TProcessingDoc>(*item);
    }
    String first = doc->error_text, second;
    size_t lf = first.find(u'\n');
    if (lf != String::npos) {
      second = first.substr(lf + 1, 260);
      first = first.substr(0, lf + 1);
    }
    // What the engine made before it failed is no more readable than the input either.
    GiveOutputs(*doc);
    String message = u"Not Converted: " + LogSafe(doc->doc.path);
    message.append(u"\r\n\t").append(first).append(u"\t").append(second);
    log_.LogError(message);
    if (StillTheInput(doc->doc.path) &&
        !mover_.MoveOrCopyFile(doc->doc.nonconverted_folder, doc->doc.path, true) &&
        TInputMover::FileExists(doc->doc.path)) {
      known_failed_.insert(doc->doc.path);
    } else {
      taken_.erase(doc->doc.path);
    }
    journal_.Finished(win::Utf16ToBytes(doc->doc.path));
    std::lock_guard lock(lists_mutex_);
    int index = failed_.IndexOf(doc->doc.path);
    if (index >= 0)
      failed_.Delete(index);
  }
  PruneOutputRecord();
}

void TProcessor::PruneOutputRecord() {
  std::vector<std::string> names;
  for (const auto& [path, identity] : taken_)
    names.push_back(std::filesystem::path(NativePath(path)).filename().string());
  for (const TDocJournal::Entry& e : unfinished_)
    names.push_back(std::filesystem::path(e.path).filename().string());
  std::string error;
  const bool pruned = sg::PruneOutputRecord(OutputRecord(), names, &error);
  if (!pruned && !prune_failure_logged_)
    log_.LogWarning(LogSafe(win::Utf8ToUtf16(error)));
  prune_failure_logged_ = !pruned;
}

TOutputRecord TProcessor::OutputRecord() const {
  return TOutputRecord(TOutputRecord::BesideJournal(
      journal_file_.empty() ? TDocJournal::DefaultFile() : journal_file_));
}

void TProcessor::GiveOutputs(const TProcessingDoc& doc) {
  HandOverOutputs({NativePath(doc.doc.path), doc.doc.identity, NativePath(doc.doc.output_folder),
                   doc.doc.taken_ns, doc.job_id},
                  doc.doc.access, OutputRecord(), doc.doc.path, log_);
}

void TProcessor::RecoverUnfinished() {
  std::vector<TDocJournal::Entry> entries;
  entries.swap(unfinished_);
  TRestartRecovery recovery({log_, mover_, journal_, links_->Spooler(), printer_name_,
                             computer_name_, user_name_, OutputRecord().File()});
  TRestartRecovery::Outcome outcome = recovery.Run(entries);
  // What waits is tried again next cycle; meanwhile its input is not taken.
  unfinished_ = std::move(outcome.waiting);
  jobs_processed_ += outcome.filed;
  for (const String& path : outcome.failed)
    MoveToNonConverted(path);
}

bool TProcessor::StillTheInput(const String& path) {
  auto it = taken_.find(path);
  if (it == taken_.end() || TInputScanner::SameEntry(NativePath(path), it->second))
    return true;
  log_.LogWarning(u"The input was replaced after it was read, left where it is - \"" +
                  LogSafe(path) + u"\"");
  taken_.erase(it);
  return false;
}

void TProcessor::MoveToNonConverted(const String& path) {
  if (Terminating())
    return;
  bool retry = known_failed_.count(path) != 0;
  if (!StillTheInput(path)) {
    known_failed_.erase(path);
    return;
  }
  if (mover_.MoveOrCopyFile(nonconverted_folder_, path, true, retry)) {
    known_failed_.erase(path);
    taken_.erase(path);
    return;
  }
  // The input stays where it is, whole: only what was moved is ever deleted. Later cycles
  // retry the move, never the print.
  if (TInputMover::FileExists(path)) {
    if (!retry && vcl::Trim(nonconverted_folder_).empty()) {
      log_.LogError(u"Error moving \"" + LogSafe(path) +
                    u"\" to the non-converted folder: none is set");
    }
    known_failed_.insert(path);
  }
}

}  // namespace sg
